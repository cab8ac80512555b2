/*
 * Shows the account as a round avatar in the title bar and opens a popup menu from it. Account
 * info flows from the button into its avatar and, when the menu opens, into a second, larger one.
 * Both draw from one process-wide image loader keyed by address, which announces each outcome with
 * a signal; an avatar reacts only to its own address and shows initials until the image is there.
 * The menu is built anew on each opening and runs the callbacks given to the button.
 */
#include "main/account_button.h"

#include "core/auth/account_menu_presentation.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "main/title_bar_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace terrakit {
namespace {

const QColor kAvatarFill = QColor::fromRgba(0xFF10B981);
const QColor kButtonSurface = QColor::fromRgba(0xFFEAF2FF);
const QColor kMenuOutline = QColor::fromRgba(0xFFD8E3F8);
const QColor kMenuName = QColor::fromRgba(0xFF1D2939);
const QColor kMenuSubtitle = QColor::fromRgba(0xFF667085);
constexpr double kButtonAvatar = 22;
constexpr double kButtonMargin = 3;
constexpr double kMenuAvatar = 44;
constexpr int kMenuGap = 8;

// Converts a pixel size, scaled by the widget's text scale, to points, so the text follows the
// application's text scaling.
QFont pixelFont(const QWidget* w, double px, int weight) {
  QFont f = w->font();
  f.setPointSizeF(appPointSizeForPixels(px * appTextScaleOf(w)));
  f.setWeight(QFont::Weight(weight));
  return f;
}

}  // namespace

// ---- Account info --------------------------------------------------------------------------

QString AccountInfo::initials() const {
  const QString n = name.trimmed();
  if (n.isEmpty() || n == QStringLiteral("未登录")) return QStringLiteral("未");
  // A character outside the basic plane takes two QChars; cutting after the first would leave half
  // a surrogate pair.
  const int len = n.at(0).isHighSurrogate() && n.size() > 1 ? 2 : 1;
  return n.left(len).toUpper();
}

AccountInfo accountInfoForSession(const std::optional<AuthSession>& session) {
  const auto p = AccountMenuPresentation::fromSession(session);
  return {p.name, p.subtitle, p.avatarUrl};
}

// ---- Avatar images -------------------------------------------------------------------------

AvatarImageLoader& AvatarImageLoader::instance() {
  // Never deleted, so the loader and its network manager are not torn down during static
  // destruction at exit.
  static AvatarImageLoader* loader = new AvatarImageLoader;
  return *loader;
}

AvatarImageLoader::State AvatarImageLoader::state(const QString& url) const {
  // value() returns a default entry for an unknown address, so the state reads as none and nothing
  // is inserted.
  return _entries.value(url).state;
}

QImage AvatarImageLoader::image(const QString& url) const { return _entries.value(url).image; }

void AvatarImageLoader::clear() { _entries.clear(); }

// finished can be emitted before this call returns, namely for a refused address, so listeners
// must be connected beforehand.
void AvatarImageLoader::request(const QString& url) {
  auto& entry = _entries[url];
  if (entry.state == State::loaded || entry.state == State::loading) return;
  const QUrl u(url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  // The address comes from the account service: only web addresses are fetched, never local
  // files or other schemes.
  if (!u.isValid() || (scheme != u"http" && scheme != u"https") || u.host().isEmpty()) {
    // The state is stored before the signal, so a listener that asks for it sees the failure.
    entry = {State::failed, {}};
    emit finished(url);
    return;
  }
  entry = {State::loading, {}};
  QNetworkRequest req(u);
  // Follows redirects except those that lead from https down to http.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = _nam.get(req);
  connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
    reply->deleteLater();
    // Looked up again by address, because the reference taken in request() may no longer be valid
    // once other addresses were added or the table was cleared.
    auto it = _entries.find(url);
    if (it == _entries.end()) return;  // cleared meanwhile
    QImage img;
    // Network errors and data that is not a readable image both leave `img` null and end as
    // failed.
    if (reply->error() == QNetworkReply::NoError) img = QImage::fromData(reply->readAll());
    *it = img.isNull() ? Entry{State::failed, {}} : Entry{State::loaded, img};
    emit finished(url);
  });
}

AccountAvatar::AccountAvatar(double diameter, QWidget* parent)
    : QWidget(parent), _diameter(diameter) {
  setFixedSize(sizeHint());
  // The loader is shared, so its signal reports each address; those of other avatars are ignored
  // here.
  connect(&AvatarImageLoader::instance(), &AvatarImageLoader::finished, this,
          [this](const QString& url) {
            if (url != trimmedAvatarUrl()) return;
            update();
            emit imageSettled();
          });
}

QSize AccountAvatar::sizeHint() const {
  const int d = int(std::ceil(_diameter));
  return {d, d};
}

QString AccountAvatar::trimmedAvatarUrl() const {
  return _info.avatarUrl ? _info.avatarUrl->trimmed() : QString();
}

void AccountAvatar::setInfo(const AccountInfo& info) {
  const QString before = trimmedAvatarUrl();
  _info = info;
  const QString url = trimmedAvatarUrl();
  // Requests the image when the address changed or the loader has no record of it, as after
  // clear(). Setting the same info again does not retry a failed address; changing to a different
  // address and back does.
  if (!url.isEmpty() && (url != before || AvatarImageLoader::instance().state(url) ==
                                              AvatarImageLoader::State::none)) {
    AvatarImageLoader::instance().request(url);
  }
  update();
}

bool AccountAvatar::showsImage() const {
  const QString url = trimmedAvatarUrl();
  return !url.isEmpty() &&
         AvatarImageLoader::instance().state(url) == AvatarImageLoader::State::loaded;
}

void AccountAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The half-pixel inset keeps the 1 px outline inside the widget: a diameter of 22 gives a circle
  // from 0.5 to 21.5.
  const QRectF circle(0.5, 0.5, _diameter - 1, _diameter - 1);
  QPainterPath clip;
  clip.addEllipse(circle);
  p.fillPath(clip, kAvatarFill);
  if (showsImage()) {
    // The image covers the circle, cropped to a centred square.
    const QImage img = AvatarImageLoader::instance().image(trimmedAvatarUrl());
    // Takes the largest centred square: a 300x200 image gives side 200, cut from x = 50, y = 0.
    const int side = std::min(img.width(), img.height());
    const QRect src((img.width() - side) / 2, (img.height() - side) / 2, side, side);
    p.save();
    p.setClipPath(clip);
    p.drawImage(circle, img, src);
    p.restore();
  } else {
    p.setPen(Qt::white);
    // The initials scale with the circle: 0.42 of 22 is 9.24 px on the button, and of 44 is 18.48
    // px in the menu.
    p.setFont(pixelFont(this, 0.42 * _diameter, 700));
    p.drawText(circle, Qt::AlignCenter, _info.initials());
  }
  p.setPen(QPen(appColorAt(Qt::white, 0.9), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(circle);
}

// ---- Menu ----------------------------------------------------------------------------------

AccountMenu::AccountMenu(const AccountInfo& info, bool signedIn, const AccountButtonOps& ops,
                         QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  setObjectName(QStringLiteral("accountMenu"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing destroys the menu, which in turn clears the button's QPointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  // A click on the button while the menu is open only closes it.
  setAttribute(Qt::WA_NoMouseReplay);
  const AppUiMetrics m = uiMetrics(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(1, 1, 1, 6);
  col->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("accountMenuHeader"));
  header->setFixedWidth(240);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 12, 12, 8);
  row->setSpacing(8);
  _avatar = new AccountAvatar(kMenuAvatar, header);
  _avatar->setInfo(info);
  row->addWidget(_avatar);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto makeLine = [&](const QString& text, const QColor& color, double px, int weight) {
    auto* label = new QLabel(header);
    label->setFont(pixelFont(parent ? parent : this, px, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // Width left for text after the margins, avatar and spacing: 240 - 12 - 12 - 44 - 8 = 164 px.
    // Longer text is elided, with the full text in the tooltip.
    const int avail = 240 - 12 - 12 - int(kMenuAvatar) - 8;
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, avail));
    label->setToolTip(text);
    return label;
  };
  auto* name = makeLine(info.name, kMenuName, m.bodyFontSize, 700);
  name->setObjectName(QStringLiteral("accountMenuName"));
  auto* subtitle = makeLine(info.subtitle, kMenuSubtitle, m.labelFontSize, 400);
  subtitle->setObjectName(QStringLiteral("accountMenuSubtitle"));
  texts->addStretch(1);
  texts->addWidget(name);
  texts->addWidget(subtitle);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  col->addWidget(header);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  divider->setStyleSheet(QStringLiteral("background: #E4E7EC;"));
  col->addWidget(divider);
  col->addSpacing(4);

  auto addEntry = [&](const QString& key, const QString& text, const AppIconDescription& icon,
                      const std::function<void()>& op) {
    auto* b = new QToolButton(this);
    b->setObjectName(key);
    b->setText(text);
    b->setIcon(appQIcon(icon, m.iconSize, QColor::fromRgba(0xFF475467)));
    b->setIconSize(QSize(int(m.iconSize), int(m.iconSize)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setMinimumHeight(int(m.controlHeight));
    b->setStyleSheet(QStringLiteral(
        "QToolButton { text-align: left; padding: 0 12px; border: none; color: #1D2939; }"
        "QToolButton:hover { background: #F2F6FD; }"));
    // Holds its own copy of the callback, since the `ops` reference need not outlive the
    // constructor. The menu closes first, so the callback runs with the popup gone; deletion on
    // close is deferred, which keeps this lambda valid until it returns. An unset callback just
    // closes the menu.
    connect(b, &QToolButton::clicked, this, [this, op] {
      close();
      if (op) op();
    });
    col->addWidget(b);
    _entries << b;
  };
  if (!signedIn) {
    addEntry(QStringLiteral("account-menu-login"), QStringLiteral("登录帐号"),
             TitleBarIcons::login(), ops.onLogin);
  } else {
    addEntry(QStringLiteral("account-menu-info"), QStringLiteral("账号信息"),
             TitleBarIcons::accountInfo(), ops.onAccount);
    addEntry(QStringLiteral("account-menu-feedback"), QStringLiteral("意见反馈"),
             TitleBarIcons::feedback(), ops.onFeedback);
    addEntry(QStringLiteral("account-menu-feedback-history"), QStringLiteral("我的反馈"),
             TitleBarIcons::feedbackHistory(), ops.onFeedbackHistory);
    addEntry(QStringLiteral("account-menu-sign-out"), QStringLiteral("退出登录"),
             TitleBarIcons::signOut(), ops.onSignOut);
  }
  // Fixes the size now, because toggleMenu() needs the width to place the menu before it is shown.
  adjustSize();
}

QStringList AccountMenu::entryTexts() const {
  QStringList out;
  for (auto* e : _entries) out << e->text();
  return out;
}

void AccountMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kMenuOutline, 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- Button --------------------------------------------------------------------------------

AccountButton::AccountButton(AccountButtonOps ops, QWidget* parent)
    : QWidget(parent), _ops(std::move(ops)) {
  setObjectName(QStringLiteral("title-account-button"));
  setToolTip(QStringLiteral("帐号"));
  setCursor(Qt::PointingHandCursor);
  _avatar = new AccountAvatar(kButtonAvatar, this);
  _avatar->move(int(kButtonMargin), int(kButtonMargin));
  // Lets presses on the avatar reach the button, which handles the click.
  _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
  _avatar->setInfo(_info);
}

// Avatar plus a margin on both sides: 22 + 2 * 3 = 28 px square.
QSize AccountButton::sizeHint() const {
  const int side = int(kButtonAvatar + 2 * kButtonMargin);
  return {side, side};
}

void AccountButton::setAccount(const AccountInfo& info, bool signedIn) {
  // Skips repeated updates. A menu that is already open keeps the info and entries it was built
  // with.
  if (info == _info && signedIn == _signedIn) return;
  _info = info;
  _signedIn = signedIn;
  _avatar->setInfo(info);
  update();
}

void AccountButton::toggleMenu() {
  if (_menu) {
    _menu->close();
    return;
  }
  _menu = new AccountMenu(_info, _signedIn, _ops, this);
  // Aligns the menu's right edge with the button's, 8 px below it. For a 28 px button at global x
  // 1000, a 242 px wide menu starts at 1028 - 242 = 786.
  const QPoint below = mapToGlobal(QPoint(width(), height() + kMenuGap));
  _menu->move(below.x() - _menu->width(), below.y());
  _menu->show();
}

void AccountButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    toggleMenu();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void AccountButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kButtonSurface);
  // The radius of 18 exceeds half of the 28 px side, so the surface comes out as a full circle.
  p.drawRoundedRect(QRectF(rect()), 18, 18);
}

}  // namespace terrakit
