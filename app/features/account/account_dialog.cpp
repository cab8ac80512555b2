/*
 * Shows the dialog that signs in with a phone number and SMS code, completes the profile of a new
 * number and signs out. view() derives the current face from the controller and _registerMode, and
 * _sync() refreshes the widgets from that together with _busy, _agreed, _message and
 * _selectedAvatar, so handlers change state and leave the display to it. Sending a code, login,
 * registration and sign-out go through _run(), which admits one at a time, while onSuccess()
 * chains their steps. Continuations hold QPointers and test _open, because the dialog may close
 * while a request runs. The builders must run before the first _sync(), which touches their
 * widgets.
 */
#include "features/account/account_dialog.h"

#include "core/async/when_finished.h"
#include "core/auth/account_menu_presentation.h"
#include "core/auth/device_uuid.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_message_banner.h"
#include "features/account/remote_image.h"
#include "features/legal/public_document_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>

namespace terrakit {

namespace {

// Used twice: in the dialog's header frame and above the signed-in card.
AppIconDescription shieldIcon() {
  return {appSvgPath("M12 3l7 3v5c0 4.5-3 8.5-7 10-4-1.5-7-5.5-7-10V6z"),
          appSvgPath("M9 12l2 2 4-4")};
}
// Also the placeholder an AvatarCell paints until it has an image.
AppIconDescription personIcon() {
  return {appSvgElement("circle", {{"cx", "12"}, {"cy", "8"}, {"r", "4"}}),
          appSvgPath("M4 21a8 8 0 0 1 16 0")};
}
AppIconDescription keyholeIcon() {
  return {appSvgElement("circle", {{"cx", "12"}, {"cy", "10"}, {"r", "3"}}), appSvgPath("M12 13v5"),
          appSvgPath("M5 3h14v18H5z")};
}
// Marks the phone section as well as the button that requests a code.
AppIconDescription messageIcon() { return {appSvgPath("M4 5h16v11H8l-4 4z")}; }
AppIconDescription signInIcon() {
  return {appSvgPath("M10 17l5-5-5-5"), appSvgPath("M15 12H3"), appSvgPath("M14 3h5v18h-5")};
}
AppIconDescription signOutIcon() {
  return {appSvgPath("M14 17l5-5-5-5"), appSvgPath("M19 12H7"), appSvgPath("M10 3H5v18h5")};
}

// Reports a rejected input as a future that has already failed. The exception is an AuthException,
// so _run() shows the message as it stands, without the prefix it puts before other errors.
template <typename T>
QFuture<T> failed(const QString& message) {
  return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(AuthException(message)));
}

// Runs `next` with the value of `source` once it succeeds, in `context`'s thread. The future
// returned fails with the first failure along the way and ends once `next` has run, or once the
// future `next` hands back has ended.
template <typename T, typename Next>
QFuture<void> onSuccess(QFuture<T> source, QObject* context, Next next) {
  // The lambdas below capture this by copy and settle it later; the caller gets its future at
  // once, usually before `source` has ended.
  Completer<void> done;
  whenFinished(std::move(source), context,
               [done, context, next = std::move(next)](QFuture<T> f) mutable {
                 // Hides the difference between a void source and one with a value. Both
                 // waitForFinished() and result() rethrow a stored failure, so `next` is not
                 // reached when `source` failed. The future has finished by now, so neither call
                 // blocks.
                 auto step = [&] {
                   if constexpr (std::is_void_v<T>) {
                     f.waitForFinished();
                     return next();
                   } else {
                     return next(f.result());
                   }
                 };
                 try {
                   // decltype does not evaluate step(), so `next` still runs only once. A `next`
                   // returning void settles the result straight away; otherwise it must return a
                   // QFuture<void>, whose end is awaited. In _login() the outer call therefore
                   // lasts until the login response has been handled, not just until the device id
                   // is known.
                   if constexpr (std::is_void_v<decltype(step())>) {
                     step();
                     done.complete();
                   } else {
                     whenFinished(step(), context, [done](QFuture<void> g) {
                       try {
                         g.waitForFinished();
                         done.complete();
                       } catch (...) {
                         done.fail(std::current_exception());
                       }
                     });
                   }
                 } catch (...) {
                   // Catches a failure of `source` as well as an exception thrown by `next`
                   // itself; either way later steps are skipped and the caller sees the original
                   // exception.
                   done.fail(std::current_exception());
                 }
               });
  return done.future();
}

// A round image in a ring; the ring is thicker and accented when selected.
class AvatarCell : public QToolButton {
public:
  AvatarCell(int number, QWidget* parent) : QToolButton(parent), _number(number) {
    // A click also flips the checked state by itself; the clicked handler then calls _sync(),
    // which sets it back to match the selection, so clicking the selected avatar again leaves it
    // selected.
    setCheckable(true);
    setAccessibleName(QStringLiteral("头像 %1").arg(number));
    setCursor(Qt::PointingHandCursor);
  }
  void setImage(const QImage& image) {
    _image = image;
    update();
  }
  int number() const { return _number; }

protected:
  void paintEvent(QPaintEvent*) override {
    const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The largest centred square, so the ring stays a circle if the cell is not square: a 40 by 38
    // cell paints in a 38 square shifted right by 1.
    const double side = std::min(width(), height());
    QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    const bool on = isChecked();
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(appColorAt(t.primary, 0.12));
      p.drawEllipse(r);
    }
    // The image sits 2 inside the ring. In a 38 square a selected cell has a ring of 2 and an
    // image of 30 (38 - 2 * 4); an unselected one has a ring of 1 and an image of 32.
    const double ring = on ? 2 : 1;
    const QRectF inner = r.adjusted(ring + 2, ring + 2, -ring - 2, -ring - 2);
    if (!_image.isNull()) {
      QPainterPath clip;
      clip.addEllipse(inner);
      p.setClipPath(clip);
      // Scaled to physical pixels, then drawn into the logical rectangle, so the picture stays
      // sharp on high-density screens.
      p.drawImage(inner, _image.scaled(inner.size().toSize() * devicePixelRatioF(),
                                       Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
      // Clipping has to end here, or the ring drawn below, which lies outside the inner circle,
      // would be cut away.
      p.setClipping(false);
    } else {
      const QPixmap icon = renderAppIcon(personIcon(), inner.width() * 0.6, t.textMuted,
                                         kAppIconStrokeWidth, devicePixelRatioF());
      // The icon is 0.6 of the inner width, so stepping back 0.3 from the centre in both
      // directions centres it.
      p.drawPixmap(QPointF(inner.center().x() - inner.width() * 0.3,
                           inner.center().y() - inner.width() * 0.3),
                   icon);
    }
    p.setPen(QPen(on ? t.primary : t.border, ring));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path; moving the path in by half the ring width keeps the whole
    // stroke inside the square.
    p.drawEllipse(r.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
  }

private:
  int _number;
  QImage _image;
};

// `parent` supplies the theme colours and owns the result. The text column takes all the spare
// width, so the wrapped explanation can use it, and the icon stays level with the title.
QWidget* sectionHeader(const AppIconDescription& icon, const QString& title,
                       const QString& explanation, QWidget* parent) {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(8);
  row->addWidget(new AppIcon(icon, 18, t.primary, kAppIconStrokeWidth, w), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* title_ = new QLabel(title, w);
  setAppTextStyle(title_, AppTextStyle::labelLarge);
  texts->addWidget(title_);
  auto* note = new QLabel(explanation, w);
  note->setWordWrap(true);
  setAppTextStyle(note, AppTextStyle::bodySmall);
  setAppTextColor(note, AppColorRole::textMuted);
  texts->addWidget(note);
  row->addLayout(texts, 1);
  return w;
}

QLineEdit* field(const QString& label, const QString& hint, const AppIconDescription& icon,
                 QWidget* parent) {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(hint);
  // The visible hint is only a placeholder and vanishes once text is entered, so the label is
  // given to assistive tools separately.
  edit->setAccessibleName(label);
  edit->setMinimumHeight(40);
  edit->addAction(appQIcon(icon, 17, t.textMuted), QLineEdit::LeadingPosition);
  return edit;
}

}  // namespace

// Builds the address of system avatar `n`. Outer spaces and trailing slashes of the base are
// dropped, so "a/b//" with 3 gives "a/b/face/3.png". The result also serves as the identity of a
// choice: _sync() compares these strings to find the selected cell, and _register() sends the
// string as the user's picture.
QString AccountDialog::systemAvatarUrl(int n, const QString& base) {
  QString b = base.trimmed();
  while (b.endsWith(QLatin1Char('/'))) b.chop(1);
  return b + QStringLiteral("/face/") + QString::number(n) + QStringLiteral(".png");
}

bool AccountDialog::isValidPhone(const QString& phone) {
  // Eleven digits: a 1, then 3 to 9, then nine more. Outer spaces are ignored, but spaces or
  // dashes inside the number, or a country prefix, make it invalid. Callers must trim the text
  // again before sending it. The expression is static, so it is compiled once.
  static const QRegularExpression re(QStringLiteral("^1[3-9][0-9]{9}$"));
  return re.match(phone.trimmed()).hasMatch();
}

bool AccountDialog::isValidNickname(const QString& nickname) {
  // Counted after trimming and in UTF-16 units, so a character outside the basic plane counts as
  // two. Both limits are inclusive: 2 and 20 pass, 1 and 21 do not.
  const qsizetype n = nickname.trimmed().size();
  return n >= 2 && n <= 20;
}

AccountDialog::AccountDialog(AuthController& auth, QWidget* parent, DeviceUuidLoader deviceUuid)
    : AppDialog(parent),
      _auth(auth),
      _uuidLoader(std::move(deviceUuid)),
      _publicFileBase(auth.client().config().publicFileBaseUrl) {
  setObjectName(QStringLiteral("accountDialog"));
  setWindowTitle(QStringLiteral("账号"));
  // An empty loader means the real device id; passing one lets the caller supply the id some other
  // way. It can be called more than once, first by _loadDeviceUuid() and again by
  // _uuidForRequest() while no id is known.
  if (!_uuidLoader) _uuidLoader = [] { return loadDeviceUuid(); };
  _openDocument = [](QWidget* context, PublicDocumentType type) {
    showPublicDocumentDialog(context, type);
  };
  // Matches the first cell, which _buildAvatarPicker() checks. Registration thus has a picture to
  // send even if the user never picks one.
  _selectedAvatar = systemAvatarUrl(1, _publicFileBase);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* shell = new QWidget(this);
  shell->setObjectName(QStringLiteral("account-dialog-shell"));
  outer->addWidget(shell);
  auto* col = new QVBoxLayout(shell);
  col->setContentsMargins(22, 20, 22, 16);
  col->setSpacing(12);
  col->addWidget(_buildHeader());

  auto* scroll = new QScrollArea(shell);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* bodyWidget = new QWidget;
  auto* body = new QVBoxLayout(bodyWidget);
  body->setContentsMargins(0, 0, 4, 0);
  body->setSpacing(10);
  _bannerHolder = new QWidget(bodyWidget);
  auto* bh = new QVBoxLayout(_bannerHolder);
  bh->setContentsMargins(0, 0, 0, 0);
  body->addWidget(_bannerHolder);
  // Must exist before the two builders below, which use it as parent. The order of adding matters
  // too: _sync() selects the form as page 0 and the signed-in card as page 1. Login and
  // registration share page 0.
  _pages = new QStackedWidget(bodyWidget);
  _pages->addWidget(_buildForm());
  _pages->addWidget(_buildSignedInInfo());
  body->addWidget(_pages);
  body->addStretch(1);
  scroll->setWidget(bodyWidget);
  col->addWidget(scroll, 1);
  col->addWidget(_buildActions());

  const QSize window = parent ? parent->window()->size() : QSize(1280, 720);
  // Leaves 16 on either side of the window within fixed bounds: a window 1280 wide gives 500, one
  // of 400 gives 368, and one of 320 gives 300.
  setFixedWidth(std::clamp(window.width() - 32, 300, 500));
  // From here on, late results are dropped: _run() neither shows a message nor refreshes a dialog
  // that has finished.
  connect(this, &QDialog::finished, this, [this] { _open = false; });
  // _auth is a reference, so the dialog cannot outlive its controller usefully. _open is cleared
  // before closing, so that an operation still pending does not reach _sync(), which asks the
  // controller for its state.
  connect(&_auth, &QObject::destroyed, this, [this] {
    _open = false;
    close();
  });
  // Started early, so the id is normally at hand when the user presses the button. Its callback
  // calls _sync(), hence its place after all the builders.
  _loadDeviceUuid();
  _sync();
}

QWidget* AccountDialog::_buildHeader() {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parentWidget());
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* iconFrame = new QLabel(header);
  iconFrame->setObjectName(QStringLiteral("account-dialog-header-icon"));
  iconFrame->setFixedSize(40, 40);
  iconFrame->setAlignment(Qt::AlignCenter);
  iconFrame->setPixmap(renderAppIcon(shieldIcon(), 22, t.primary));
  iconFrame->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                               .arg(appColorAt(t.primary, 0.12).name(QColor::HexArgb)));
  row->addWidget(iconFrame, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  _title = new QLabel(header);
  _title->setObjectName(QStringLiteral("accountDialogTitle"));
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  titleRow->addWidget(_title);
  _status = new QLabel(header);
  _status->setObjectName(QStringLiteral("accountDialogStatus"));
  _status->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 1px 8px;"
                     " font-size: 11px;")
          .arg(appColorAt(t.primary, 0.12).name(QColor::HexArgb), t.primary.name()));
  titleRow->addWidget(_status);
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  _subtitle = new QLabel(header);
  _subtitle->setWordWrap(true);
  setAppTextStyle(_subtitle, AppTextStyle::bodySmall);
  setAppTextColor(_subtitle, AppColorRole::textMuted);
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  return header;
}

QWidget* AccountDialog::_buildForm() {
  auto* form = new QWidget(_pages);
  auto* col = new QVBoxLayout(form);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  col->addWidget(sectionHeader(messageIcon(), QStringLiteral("手机号验证"),
                               QStringLiteral("使用短信验证码确认本人操作。"), form));
  _phone = field(QStringLiteral("手机号"), QStringLiteral("请输入手机号"), personIcon(), form);
  _phone->setObjectName(QStringLiteral("accountPhoneField"));
  _phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  col->addWidget(_phone);

  _codeRow = new QWidget(form);
  // A plain QBoxLayout, because resizeEvent() turns it: side by side when wide, stacked when
  // narrow.
  auto* codeLayout = new QBoxLayout(QBoxLayout::LeftToRight, _codeRow);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(8);
  _code = field(QStringLiteral("验证码"), QStringLiteral("短信验证码"), keyholeIcon(), _codeRow);
  _code->setObjectName(QStringLiteral("accountCodeField"));
  _code->setInputMethodHints(Qt::ImhDigitsOnly);
  codeLayout->addWidget(_code, 1);
  _sms = new QPushButton(QStringLiteral("获取验证码"), _codeRow);
  _sms->setObjectName(QStringLiteral("accountSmsButton"));
  _sms->setIcon(appQIcon(messageIcon(), 16, AppWorkbenchTheme::of(parentWidget()).primary));
  _sms->setFixedHeight(48);
  connect(_sms, &QPushButton::clicked, this, [this] { _sendSms(); });
  codeLayout->addWidget(_sms);
  col->addWidget(_codeRow);

  auto* consentRow = new QHBoxLayout;
  consentRow->setSpacing(4);
  _consent = new QCheckBox(form);
  _consent->setObjectName(QStringLiteral("accountConsentBox"));
  _consent->setAccessibleName(QStringLiteral("我已阅读并同意"));
  // _agreed is stored before _sync() runs, since _sync() writes it back to the box; in the other
  // order the user's click would be undone.
  connect(_consent, &QCheckBox::toggled, this, [this](bool on) {
    _agreed = on;
    _sync();
  });
  consentRow->addWidget(_consent, 0, Qt::AlignTop);
  _consentLinks = new QLabel(form);
  _consentLinks->setObjectName(QStringLiteral("accountConsentLinks"));
  _consentLinks->setWordWrap(true);
  _consentLinks->setTextFormat(Qt::RichText);
  _consentLinks->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // The targets are not addresses but the keywords "agreement" and "privacy", which the
  // linkActivated handler below turns into a document type. Letting Qt open them would lead
  // nowhere.
  _consentLinks->setOpenExternalLinks(false);
  _consentLinks->setText(
      QStringLiteral("我已阅读并同意<a href=\"agreement\">《用户服务协议》</a>和<a "
                     "href=\"privacy\">《隐私政策》</a>"));
  connect(_consentLinks, &QLabel::linkActivated, this, [this](const QString& which) {
    // The documents stay shut while an operation runs, and an empty _openDocument makes the links
    // do nothing.
    if (_busy || !_openDocument) return;
    _openDocument(this, which == QLatin1String("agreement")
                            ? PublicDocumentType::userServiceAgreement
                            : PublicDocumentType::privacyPolicy);
  });
  consentRow->addWidget(_consentLinks, 1);
  col->addLayout(consentRow);

  // Created before _buildAvatarPicker(), which uses it as parent. _sync() shows it in the
  // registration view only, beneath the phone and code fields, which stay visible but disabled.
  _registration = new QWidget(form);
  auto* reg = new QVBoxLayout(_registration);
  reg->setContentsMargins(0, 0, 0, 0);
  reg->setSpacing(10);
  reg->addWidget(sectionHeader(personIcon(), QStringLiteral("个人资料"),
                               QStringLiteral("用于账号展示，可在登录后继续使用。"),
                               _registration));
  _nickname =
      field(QStringLiteral("昵称"), QStringLiteral("2-20 个字符"), personIcon(), _registration);
  _nickname->setObjectName(QStringLiteral("accountNicknameField"));
  reg->addWidget(_nickname);
  reg->addWidget(_buildAvatarPicker());
  col->addWidget(_registration);

  for (QLineEdit* e : {_phone, _code, _nickname})
    connect(e, &QLineEdit::textChanged, this, [this] { _sync(); });
  connect(_phone, &QLineEdit::returnPressed, _code, qOverload<>(&QWidget::setFocus));
  return form;
}

QWidget* AccountDialog::_buildAvatarPicker() {
  auto* picker = new QWidget(_registration);
  auto* col = new QVBoxLayout(picker);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(sectionHeader(personIcon(), QStringLiteral("选择头像"),
                               QStringLiteral("选择一个系统头像作为个人资料展示。"), picker));
  auto* scroll = new QScrollArea(picker);
  scroll->setObjectName(QStringLiteral("accountAvatarGrid"));
  scroll->setFixedHeight(176);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _avatarGrid = new QWidget;
  _avatarLayout = new QGridLayout(_avatarGrid);
  _avatarLayout->setContentsMargins(0, 0, 0, 0);
  _avatarLayout->setSpacing(8);
  for (int n = 1; n <= kAvatarCount; ++n) {
    auto* cell = new AvatarCell(n, _avatarGrid);
    cell->setChecked(n == 1);
    // Bound to clicked rather than toggled: _sync() changes the checked state of the cells itself,
    // and toggled would call back into this handler. `n` is captured by value, since the loop
    // variable is gone when a click comes.
    connect(cell, &QToolButton::clicked, this, [this, n] {
      if (_busy) return;
      _selectedAvatar = systemAvatarUrl(n, _publicFileBase);
      _sync();
    });
    _avatarButtons << cell;
  }
  scroll->setWidget(_avatarGrid);
  col->addWidget(scroll);
  _layoutAvatars();
  return picker;
}

void AccountDialog::_layoutAvatars() {
  // At least 1, so the arithmetic below never works on a zero width, as while the grid has no
  // parent yet.
  const int available = std::max(1, _avatarGrid->parentWidget() ? _avatarGrid->width() : 0);
  // About 42 per avatar including its gap, but never fewer than 6 or more than 10 columns: 300
  // wide gives 7, 452 gives 10, and 200 gives 4, raised to 6.
  const int columns = std::clamp(available / 42, 6, 10);
  if (columns == _avatarColumns) return;
  _avatarColumns = columns;
  for (QAbstractButton* b : _avatarButtons) _avatarLayout->removeWidget(b);
  for (int i = 0; i < _avatarButtons.size(); ++i) {
    // Fills row by row: with 7 columns, index 9 lands in row 1, column 2.
    _avatarLayout->addWidget(_avatarButtons[i], i / columns, i % columns);
  }
  // Shares out what the gaps leave; the 8 must match the spacing set on _avatarLayout. For 300
  // wide and 7 columns this is (300 - 48) / 7 = 36. Below 28 the cells stop shrinking.
  const int cell = std::max(28, (available - 8 * (columns - 1)) / columns);
  for (QAbstractButton* b : _avatarButtons) b->setFixedSize(cell, cell);
}

QWidget* AccountDialog::_buildSignedInInfo() {
  auto* info = new QWidget(_pages);
  auto* col = new QVBoxLayout(info);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  col->addWidget(sectionHeader(shieldIcon(), QStringLiteral("当前账号"),
                               QStringLiteral("账号状态会影响 AI 助手、反馈、导出等在线能力。"),
                               info));
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parentWidget());
  auto* card = new QFrame(info);
  card->setObjectName(QStringLiteral("accountCard"));
  card->setStyleSheet(QStringLiteral("#accountCard { border: 1px solid %1; border-radius: 10px; }")
                          .arg(t.border.name()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  _signedAvatar = new QLabel(card);
  _signedAvatar->setObjectName(QStringLiteral("accountAvatar"));
  _signedAvatar->setFixedSize(50, 50);
  _signedAvatar->setAlignment(Qt::AlignCenter);
  row->addWidget(_signedAvatar);
  auto* texts = new QVBoxLayout;
  _signedName = new QLabel(card);
  _signedName->setObjectName(QStringLiteral("accountName"));
  setAppTextStyle(_signedName, AppTextStyle::titleMedium);
  texts->addWidget(_signedName);
  _signedPhone = new QLabel(card);
  _signedPhone->setObjectName(QStringLiteral("accountPhone"));
  setAppTextColor(_signedPhone, AppColorRole::textMuted);
  texts->addWidget(_signedPhone);
  row->addLayout(texts, 1);
  col->addWidget(card);
  return info;
}

QWidget* AccountDialog::_buildActions() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), bar);
  _cancel->setObjectName(QStringLiteral("accountCancel"));
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(_cancel);
  _primary = new QPushButton(bar);
  _primary->setObjectName(QStringLiteral("accountPrimary"));
  _primary->setDefault(true);
  _primary->setMinimumWidth(110);
  // A layout inside the button puts the spinner at its left edge, over the button's own face; the
  // stretch takes up the rest. _sync() shows the spinner only while busy.
  auto* spin = new QHBoxLayout(_primary);
  spin->setContentsMargins(10, 0, 0, 0);
  _primarySpinner = new AppSpinner(14, 2, std::nullopt, _primary);
  spin->addWidget(_primarySpinner, 0, Qt::AlignVCenter);
  spin->addStretch(1);
  connect(_primary, &QPushButton::clicked, this, [this] {
    // The button has one handler for three actions. The view is worked out at the moment of the
    // click, so the controller's current state decides, not the text last drawn on the button.
    switch (view()) {
      case View::signedIn:
        _signOut();
        break;
      case View::registration:
        _register();
        break;
      case View::login:
        _login();
        break;
    }
  });
  row->addWidget(_primary);
  return bar;
}

// Being signed in outranks _registerMode, so a controller with a session shows the account card
// even if registration had been started.
AccountDialog::View AccountDialog::view() const {
  if (_auth.isSignedIn()) return View::signedIn;
  return _registerMode ? View::registration : View::login;
}

void AccountDialog::_loadDeviceUuid() {
  QPointer<AccountDialog> self(this);
  whenFinished(_uuidLoader(), this, [self](const QFuture<QString>& f) {
    if (!self) return;
    const QString uuid = resultOf(f).value_or(QString());
    // A missing or empty id is not reported here. _deviceUuid then stays empty, and
    // _uuidForRequest() tries again when an id is really needed.
    if (!uuid.isEmpty()) self->_deviceUuid = uuid;
    self->_sync();
  });
}

// Gives the known id at once, otherwise calls the loader again. Login and registration start with
// this, so neither is sent without an id: an empty answer fails the future and its text ends up in
// the banner.
QFuture<QString> AccountDialog::_uuidForRequest() {
  if (!_deviceUuid.isEmpty()) return QtFuture::makeReadyFuture(_deviceUuid);
  // Not arrived yet: wait for it rather than send an empty id.
  QPointer<AccountDialog> self(this);
  Completer<QString> done;
  whenFinished(_uuidLoader(), this, [self, done](const QFuture<QString>& f) {
    const QString uuid = resultOf(f).value_or(QString());
    if (uuid.isEmpty()) {
      done.fail(
          std::make_exception_ptr(AuthException(QStringLiteral("设备标识读取失败，请重试。"))));
      return;
    }
    // Kept for later requests. The future is completed even if the dialog has gone; the
    // continuations check for that themselves.
    if (self) self->_deviceUuid = uuid;
    done.complete(uuid);
  });
  return done.future();
}

// Frames an operation: lock the controls, clear the old message, start, then show the outcome and
// unlock. A call made while another operation runs is ignored without a message. The action may
// set _message itself, as _sendSms() does; on success that text is kept and shown by the closing
// _sync().
void AccountDialog::_run(std::function<QFuture<void>()> action) {
  if (_busy) return;
  _busy = true;
  _message.reset();
  _messageTone = AccountMessageTone::info;
  _sync();
  QFuture<void> pending;
  // An action may throw before it has a future to return. Turning that into a failed future sends
  // both kinds of failure through the handlers below; otherwise _busy would stay set and the
  // dialog locked.
  try {
    pending = action();
  } catch (...) {
    pending = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  QPointer<AccountDialog> self(this);
  whenFinished(pending, this, [self](QFuture<void> f) {
    // An operation that succeeded may have closed the dialog already, as login does through
    // accept(); there is nothing left to refresh then.
    if (!self || !self->_open) return;
    try {
      // Does not wait, as the future has ended; it is called to rethrow a stored exception. An
      // AuthException carries text meant for the user and is shown alone, while other errors get a
      // general prefix.
      f.waitForFinished();
    } catch (const AuthException& e) {
      self->_message = e.message();
      self->_messageTone = AccountMessageTone::danger;
    } catch (const std::exception& e) {
      self->_message = QStringLiteral("操作失败：") + QString::fromUtf8(e.what());
      self->_messageTone = AccountMessageTone::danger;
    } catch (...) {
      self->_message = QStringLiteral("操作失败：未知错误");
      self->_messageTone = AccountMessageTone::danger;
    }
    self->_busy = false;
    self->_sync();
  });
}

void AccountDialog::_sendSms() {
  // The checks run inside the action, after _run() has cleared the previous message, so a refusal
  // appears in the banner like a failed request.
  _run([this]() -> QFuture<void> {
    if (!_agreed) return failed<void>(QStringLiteral("请先阅读并同意用户服务协议和隐私政策。"));
    if (!isValidPhone(_phone->text())) return failed<void>(QStringLiteral("请输入正确的手机号。"));
    QPointer<AccountDialog> self(this);
    return onSuccess(_auth.sendSms(_phone->text().trimmed()), this, [self] {
      if (self && self->_open) {
        // Only stored here. onSuccess() ends its future after this step, and _run() then calls
        // _sync(), which builds the banner.
        self->_message = QStringLiteral("验证码已发送。");
        self->_messageTone = AccountMessageTone::success;
      }
    });
  });
}

void AccountDialog::_login() {
  _run([this]() -> QFuture<void> {
    if (!_agreed) return failed<void>(QStringLiteral("请先阅读并同意用户服务协议和隐私政策。"));
    if (!isValidPhone(_phone->text())) return failed<void>(QStringLiteral("请输入正确的手机号。"));
    // Code and phone are copied before the wait for the device id, so the request uses what was
    // checked here.
    const QString code = _code->text().trimmed();
    if (code.size() < 4) return failed<void>(QStringLiteral("请输入短信验证码。"));
    const QString phone = _phone->text().trimmed();
    QPointer<AccountDialog> self(this);
    QPointer<AuthController> auth(&_auth);
    return onSuccess(_uuidForRequest(), this, [self, auth, code, phone](const QString& uuid) {
      // Waiting for the id leaves time for the dialog or the controller to be deleted. The chain
      // then ends quietly with a finished future instead of calling into either.
      if (!self || !auth) return QtFuture::makeReadyFuture();
      return onSuccess(
          auth->login(code, phone, uuid), self.data(), [self](const AuthLoginResponse& r) {
            if (!self || !self->_open) return;
            if (!r.needRegister) {
              self->accept();
              return;
            }
            // The number is verified but has no account yet. The _sync() at the end of _run()
            // switches to the registration view; phone and code stay in their disabled fields,
            // where _register() reads them again.
            self->_registerMode = true;
            const QString m = r.message.value_or(QString()).trimmed();
            self->_message =
                m.isEmpty() ? QStringLiteral("该手机号尚未注册，请完善资料。") : *r.message;
            self->_messageTone = AccountMessageTone::info;
          });
    });
  });
}

void AccountDialog::_register() {
  _run([this]() -> QFuture<void> {
    if (!_agreed) return failed<void>(QStringLiteral("请先阅读并同意用户服务协议和隐私政策。"));
    if (!isValidNickname(_nickname->text()))
      return failed<void>(QStringLiteral("昵称需为 2-20 个字符。"));
    // Not checked again: _login() checked phone and code before setting _registerMode, and both
    // fields have been disabled since. Only the nickname is new, and _selectedAvatar always holds
    // a choice.
    const QString phone = _phone->text().trimmed();
    const QString code = _code->text().trimmed();
    const QString nickname = _nickname->text().trimmed();
    const QString face = _selectedAvatar;
    QPointer<AccountDialog> self(this);
    QPointer<AuthController> auth(&_auth);
    return onSuccess(_uuidForRequest(), this,
                     [self, auth, phone, code, nickname, face](const QString& uuid) {
                       if (!self || !auth) return QtFuture::makeReadyFuture();
                       return onSuccess(auth->registerAccount(code, face, nickname, phone, uuid),
                                        self.data(), [self] {
                                          if (self) self->_acceptIfOpen();
                                        });
                     });
  });
}

void AccountDialog::_signOut() {
  _run([this]() -> QFuture<void> {
    QPointer<AccountDialog> self(this);
    return onSuccess(_auth.signOut(), this, [self] {
      if (self) self->_acceptIfOpen();
    });
  });
}

// Guards against finishing twice when the user has closed the dialog before the answer came.
void AccountDialog::_acceptIfOpen() {
  if (_open) accept();
}

// Brings the widgets in line with the state. It runs after each change of state and on every
// keystroke in the three fields, so it must stay cheap and may be repeated at any time; costly
// work such as fetching the avatars has its own guard.
void AccountDialog::_sync() {
  const View v = view();
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parentWidget());
  switch (v) {
    case View::signedIn:
      _title->setText(QStringLiteral("账号信息"));
      _status->setText(QStringLiteral("已登录"));
      _subtitle->setText(QStringLiteral("查看当前登录状态，或退出当前账号。"));
      break;
    case View::registration:
      _title->setText(QStringLiteral("完善资料"));
      _status->setText(QStringLiteral("新账号"));
      _subtitle->setText(QStringLiteral("补充昵称和头像，完成后即可继续使用。"));
      break;
    case View::login:
      _title->setText(QStringLiteral("手机号登录"));
      _status->setText(QStringLiteral("短信验证"));
      // Without an account service exports and the assistant's panel need no sign-in.
      _subtitle->setText(
          _auth.hasService()
              ? QStringLiteral("登录后可使用 AI 助手、反馈与导出功能。")
              : QStringLiteral("尚未配置帐号服务：导出无需登录；登录前请先在 设置 → 服务 中填写"
                               "帐号服务地址。"));
      break;
  }
  _pages->setCurrentIndex(v == View::signedIn ? 1 : 0);
  const bool loginForm = v == View::login;
  _phone->setEnabled(!_busy && loginForm);
  _code->setEnabled(!_busy && loginForm);
  _sms->setEnabled(!_busy && loginForm);
  _consent->setEnabled(!_busy);
  _consentLinks->setEnabled(!_busy);
  // After a click the toggled handler has already stored the box's state, so the two agree here
  // and this does not call back into _sync().
  if (_consent->isChecked() != _agreed) _consent->setChecked(_agreed);
  _registration->setVisible(v == View::registration);
  _nickname->setEnabled(!_busy);
  for (QAbstractButton* b : _avatarButtons) {
    // _avatarButtons is filled with AvatarCell objects only, in _buildAvatarPicker(). The cast is
    // static because AvatarCell has no Q_OBJECT for qobject_cast to use.
    auto* cell = static_cast<AvatarCell*>(b);
    cell->setEnabled(!_busy);
    cell->setChecked(systemAvatarUrl(cell->number(), _publicFileBase) == _selectedAvatar);
  }
  // The pictures are requested once, when registration is first shown, so a plain login never
  // fetches them. The flag is set before the loop, which keeps later refreshes from asking again.
  if (v == View::registration && !_avatarsLoaded) {
    _avatarsLoaded = true;
    for (QAbstractButton* b : _avatarButtons) {
      auto* cell = static_cast<AvatarCell*>(b);
      QPointer<AvatarCell> guard(cell);
      loadRemoteImage(systemAvatarUrl(cell->number(), _publicFileBase), cell,
                      [guard](QImage image) {
                        if (guard) guard->setImage(image);
                      });
    }
  }

  // Banner.
  delete _banner;
  // The banner is built anew on every refresh. Deleting a widget also takes it out of its layout,
  // and the null here keeps the next refresh from deleting it twice when there is no message.
  _banner = nullptr;
  if (_message) {
    const AppFeedbackTone tone =
        _messageTone == AccountMessageTone::success  ? AppFeedbackTone::success
        : _messageTone == AccountMessageTone::danger ? AppFeedbackTone::danger
                                                     : AppFeedbackTone::info;
    _banner = new AppMessageBanner(tone, QString(), *_message, QString(), nullptr, _bannerHolder);
    _banner->setObjectName(QStringLiteral("accountMessage"));
    _bannerHolder->layout()->addWidget(_banner);
  }

  // Signed-in card.
  if (v == View::signedIn) {
    const auto& session = _auth.session();
    const QString nick = session ? session->user.nickname.trimmed() : QString();
    // Never empty, which the initial below relies on to have a first character.
    const QString name = nick.isEmpty() ? QStringLiteral("用户") : nick;
    _signedName->setText(name);
    const QString phone = session ? maskAccountPhone(session->user.phone) : QString();
    _signedPhone->setText(phone.isEmpty() ? QStringLiteral("手机号未同步") : phone);
    const QString face = session ? session->user.avatarUrl.trimmed() : QString();
    const auto initial = [this, name, t] {
      // Takes a whole code point, not a QChar, so a name starting with a character outside the
      // basic plane is not cut in half. "Anna" gives "A". The radius of 25 in the style is half
      // the label's 50, which makes the background a circle.
      const uint cp = name.toUcs4().value(0);
      _signedAvatar->setPixmap(QPixmap());
      _signedAvatar->setText(QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1));
      _signedAvatar->setStyleSheet(
          QStringLiteral("background: %1; color: white; border-radius: 25px; font-size: 20px;")
              .arg(t.success.name()));
    };
    if (face != _signedAvatarUrl || _signedAvatar->text().isEmpty()) {
      _signedAvatarUrl = face;
      // Shown straight away and replaced once the picture arrives. It stays if the account has no
      // picture or a null image comes back.
      initial();
      if (!face.isEmpty()) {
        QPointer<QLabel> label(_signedAvatar);
        loadRemoteImage(face, _signedAvatar, [label](QImage image) {
          if (!label || image.isNull()) return;
          QPixmap round(50, 50);
          round.fill(Qt::transparent);
          QPainter p(&round);
          p.setRenderHint(QPainter::Antialiasing);
          QPainterPath clip;
          clip.addEllipse(0, 0, 50, 50);
          p.setClipPath(clip);
          p.drawImage(QRect(0, 0, 50, 50), image.scaled(50, 50, Qt::KeepAspectRatioByExpanding,
                                                        Qt::SmoothTransformation));
          // The painter has to let go of the pixmap before the label takes it over.
          p.end();
          label->setText(QString());
          // Removes the coloured disc, which would otherwise show through the transparent corners
          // around the round picture.
          label->setStyleSheet(QString());
          label->setPixmap(round);
        });
      }
    }
  }

  // Actions.
  _cancel->setEnabled(!_busy);
  _primary->setEnabled(!_busy);
  _primarySpinner->setVisible(_busy);
  // Busy comes first, so the progress text replaces the label in whichever view the operation was
  // started.
  if (_busy) {
    _primary->setText(QStringLiteral("处理中..."));
    _primary->setIcon(QIcon());
  } else if (v == View::signedIn) {
    _primary->setText(QStringLiteral("退出登录"));
    _primary->setIcon(appQIcon(signOutIcon(), 16, t.textPrimary));
  } else if (v == View::registration) {
    _primary->setText(QStringLiteral("完成注册"));
    _primary->setIcon(appQIcon(AppIcons::checkCircle(), 16, t.textPrimary));
  } else {
    _primary->setText(QStringLiteral("登录"));
    _primary->setIcon(appQIcon(signInIcon(), 16, t.textPrimary));
  }

  const QSize window = parentWidget() ? parentWidget()->window()->size() : QSize(1280, 720);
  // Each view has its own height limit, lowered to the window height less 48 but not below 260. In
  // a window 720 high there is room for 672: the card gets 520, login 540 and registration 672
  // instead of 680.
  const int cap = v == View::signedIn ? 520 : v == View::registration ? 680 : 540;
  setMaximumHeight(std::clamp(window.height() - 48, 260, cap));
}

void AccountDialog::resizeEvent(QResizeEvent* event) {
  AppDialog::resizeEvent(event);
  if (auto* row = qobject_cast<QBoxLayout*>(_codeRow->layout()))
    row->setDirection(_codeRow->width() < 360 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  _layoutAvatars();
}

// Centres the dialog over the parent's window, in global coordinates since a dialog is a window of
// its own. A 500 by 520 dialog over a 1280 by 720 window is moved by (390, 100) from its corner.
// Without a parent the position is left alone.
void AccountDialog::_placeOverWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  if (!host) return;
  const QPoint origin = host->mapToGlobal(QPoint(0, 0));
  move(origin + QPoint((host->width() - width()) / 2, (host->height() - height()) / 2));
}

void AccountDialog::showEvent(QShowEvent* event) {
  AppDialog::showEvent(event);
  // Done on showing, after the base class has had its turn, because centring needs the dialog's
  // real size and the avatar grid its real width.
  _placeOverWindow();
  _layoutAvatars();
}

// Opens the dialog and returns at once; the future ends when the dialog is gone, and does not tell
// whether the user signed in. Callers read that from the controller. `context` may be null, in
// which case the dialog has no parent and assumes a 1280 by 720 window.
QFuture<void> showAccountDialog(QWidget* context, AuthController& controller) {
  auto* dialog = new AccountDialog(controller, context ? context->window() : nullptr);
  // Read once, at opening: a controller that is busy at that moment gives a dialog that cannot be
  // dismissed, and a later change of status does not alter this.
  const bool dismissible = controller.status() != AuthStatus::busy;
  Completer<void> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  // Covers a dialog deleted without finishing, for instance together with its parent window; a
  // caller waiting on the future would otherwise never be released.
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, dismissible);
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Registered as functions under their names while static objects are set up. An icon function
// added at the top needs an entry here as well to be included.
const AppIconRegistration kRegisteredIcons("account_dialog", {{"shieldIcon", &shieldIcon},
                                                              {"personIcon", &personIcon},
                                                              {"keyholeIcon", &keyholeIcon},
                                                              {"messageIcon", &messageIcon},
                                                              {"signInIcon", &signInIcon},
                                                              {"signOutIcon", &signOutIcon}});
}  // namespace

}  // namespace terrakit
