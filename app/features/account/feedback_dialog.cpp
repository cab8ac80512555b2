/*
 * Collects feedback with optional images, sends it, and lists earlier entries with their replies.
 * In the form, picked files become drafts in memory; submitting locks the inputs, uploads the
 * drafts one after another and then sends the text with the combined attachment, and a failure
 * unlocks the form again. The history dialog moves between a loading page, a message panel and a
 * list of cards as its request settles. Answers arrive later, so callbacks hold a QPointer and
 * check it before touching a dialog. The show functions at the end open the dialogs and report
 * their closing through futures.
 */
#include "features/account/feedback_dialog.h"

#include "core/async/when_finished.h"
#include "core/oss/oss_upload_client.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "features/account/remote_image.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace terrakit {

namespace {

// Counted in QString units, so a character outside the basic plane, such as many emoji, uses two
// of the 500.
constexpr int kMaxContent = 500;
// Has to differ from QDialog::Rejected (0) and QDialog::Accepted (1), so that showFeedbackDialog
// can tell the cancel button from the dialog being closed in another way.
constexpr int kCancelCode = 2;

AppIconDescription imageIcon() {
  return {appSvgPath("M4 5h16v14H4z"),
          appSvgElement("circle", {{"cx", "9"}, {"cy", "10"}, {"r", "1.6"}}),
          appSvgPath("M4 17l5-5 4 4 3-3 4 4")};
}
AppIconDescription chatIcon() { return {appSvgPath("M4 5h16v11H8l-4 4z")}; }

// Gives the trimmed string under `key` with its letter case unchanged, or an empty string when the
// key is absent or holds another type. collectUrls relies on the empty result to skip objects
// without a usable address.
QString lowerTrimmed(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return QString();
  return fromStd(it->get<std::string>()).trimmed();
}

// Tests the ending without regard to case and without the query: "a/B.PNG?w=200" becomes "a/b.png"
// and matches, while "a/b?f=x.png" becomes "a/b" and does not.
bool looksLikeImageUrl(const QString& text) {
  QString t = text.toLower();
  const qsizetype q = t.indexOf(QLatin1Char('?'));
  if (q >= 0) t.truncate(q);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"})
    if (t.endsWith(QLatin1String(ext))) return true;
  return false;
}

// One sign is enough, so an address without an extension still counts when its mime type starts
// with "image/" or its file name ends like an image.
bool looksLikeImage(const QString& url, const QString& mime, const QString& name) {
  return mime.toLower().startsWith(QLatin1String("image/")) || looksLikeImageUrl(url) ||
         looksLikeImageUrl(name);
}

// Accepts the shapes an attachment can take: a string, an object or an array nested to any depth.
// Array order is kept and duplicates stay. A bare string has only its own ending to go by, while
// an object is judged by url, mime and name together and its other members are not searched.
// Numbers, booleans and null add nothing.
void collectUrls(const Json& value, QStringList& out) {
  if (value.is_string()) {
    const QString t = fromStd(value.get<std::string>());
    if (looksLikeImageUrl(t)) out << t;
  } else if (value.is_object()) {
    const QString url = lowerTrimmed(value, "url");
    if (!url.isEmpty() &&
        looksLikeImage(url, lowerTrimmed(value, "mime"), lowerTrimmed(value, "name")))
      out << url;
  } else if (value.is_array()) {
    for (const Json& v : value) collectUrls(v, out);
  }
}

QLabel* badge(const QString& text, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // HexArgb writes the alpha channel into the style sheet. The plain name() used for the text
  // colour leaves alpha out, and the background would lose any translucency with it.
  l->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px;"
                                  " padding: 1px 8px; font-size: 11px;")
                       .arg(appColorAt(colour, 0.14).name(QColor::HexArgb), colour.name()));
  return l;
}

// A remote image cropped to fill its box; a light blue box with an image icon when it cannot
// be loaded. A click calls `onClick`.
class Thumbnail : public QWidget {
public:
  Thumbnail(const QString& url, QSize size, std::function<void()> onClick, QWidget* parent)
      : QWidget(parent), _onClick(std::move(onClick)) {
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setProperty("imageUrl", url);
    QPointer<Thumbnail> self(this);
    // The picture can arrive after the thumbnail is gone, for example when a refresh replaces the
    // history cards. _loaded is set for a null image too, which is how failed() tells a failed
    // load from one still pending.
    loadRemoteImage(url, this, [self](QImage image) {
      if (!self) return;
      self->_image = image;
      self->_loaded = true;
      self->update();
    });
  }
  // For pictures already in memory, such as the drafts in the form: nothing is fetched and no
  // click handler is set. A null image counts as failed at once and paints the placeholder.
  explicit Thumbnail(const QImage& image, QSize size, QWidget* parent)
      : QWidget(parent), _image(image), _loaded(true) {
    setFixedSize(size);
  }
  bool failed() const { return _loaded && _image.isNull(); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    if (!_image.isNull()) {
      // The image is scaled until it covers the box, then its middle is cut out. A 400×200 image
      // in a 120×76 box is scaled by 0.38 to 152×76, and the source rectangle starts at x = (152 −
      // 120) / 2 = 16, y = 0.
      const QImage scaled =
          _image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(QPoint(0, 0), scaled,
                  QRect((scaled.width() - width()) / 2, (scaled.height() - height()) / 2, width(),
                        height()));
    } else {
      p.fillRect(rect(), QColor(0xE8, 0xF1, 0xFC));
      const QPixmap icon = renderAppIcon(imageIcon(), 22, QColor(0x7A, 0x9C, 0xC6),
                                         kAppIconStrokeWidth, devicePixelRatioF());
      p.drawPixmap(QPointF((width() - 22) / 2.0, (height() - 22) / 2.0), icon);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on a release inside the box, so dragging off before letting go cancels the click.
    // _onClick is empty for thumbnails built from a QImage, and calling an empty std::function
    // throws.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick)
      _onClick();
  }

private:
  std::function<void()> _onClick;
  QImage _image;
  bool _loaded = false;
};

// The preview: the image fitted inside, the wheel zooms and a drag moves it.
class ZoomableImage : public QWidget {
public:
  explicit ZoomableImage(QWidget* parent) : QWidget(parent) {}
  // A new picture starts fitted and centred; zoom and position of the previous one are dropped.
  void setImage(const QImage& image) {
    _image = image;
    _scale = 1;
    _offset = {};
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The fitted size is multiplied by the zoom and centred before the drag offset is added. A
    // 1000×500 image in a 500×500 view fits at 500×250; at zoom 2 it is 1000×500 and starts at
    // (−250, 0), so the sides are cut off until it is dragged.
    const QSizeF fitted =
        QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * _scale;
    const QRectF target(
        QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2) + _offset,
        fitted);
    p.drawImage(target, _image);
  }
  void wheelEvent(QWheelEvent* e) override {
    // Each step multiplies or divides by 1.15 within 1 to 8; from 1, the fifteenth step up would
    // give about 8.14 and is held at 8. The clamp returns exactly 1.0 at the lower end, so the
    // equality test below is reliable, and the picture is centred again there.
    _scale = std::clamp(_scale * (e->angleDelta().y() > 0 ? 1.15 : 1 / 1.15), 1.0, 8.0);
    if (_scale == 1.0) _offset = {};
    update();
  }
  void mousePressEvent(QMouseEvent* e) override { _last = e->position(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // At zoom 1 the whole picture is visible and stays centred. Mouse tracking is off by default,
    // so moves arrive only while a button is held and _last already has the position of the press.
    if (_scale <= 1.0) return;
    _offset += e->position() - _last;
    _last = e->position();
    update();
  }

private:
  QImage _image;
  double _scale = 1;
  QPointF _offset;
  QPointF _last;
};

}  // namespace

// ---- Values ------------------------------------------------------------------------------------

FeedbackHistoryStatus FeedbackHistoryStatus::fromRecord(const FeedbackRecord& record) {
  // A reply made only of spaces counts as none. recordCard repeats this test for its reply box and
  // picks the badge colour from the tone string, so the three have to stay in step.
  if (record.reply && !record.reply->trimmed().isEmpty())
    return {QStringLiteral("已回复"), QStringLiteral("success")};
  return {QStringLiteral("待处理"), QStringLiteral("warning")};
}

QStringList feedbackImageUrls(const std::optional<Json>& attachment) {
  QStringList out;
  // An absent attachment gives an empty list, and recordCard then leaves out the image strip.
  if (attachment) collectUrls(*attachment, out);
  return out;
}

QString formatFeedbackDate(const std::optional<QDateTime>& time) {
  // A missing or invalid time gives an empty string, which leaves the date label blank.
  if (!time || !time->isValid()) return QString();
  return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Compares the stored value with the wire value of each known type; an unknown one falls back to
// the label for "other", so the record can still be shown.
QString feedbackTypeLabelOf(const QString& wire) {
  for (FeedbackType t : {FeedbackType::issue, FeedbackType::suggestion, FeedbackType::other})
    if (feedbackTypeWireValue(t) == wire) return feedbackTypeLabel(t);
  return QStringLiteral("其他");
}

// ---- Form --------------------------------------------------------------------------------------

FeedbackDialog::FeedbackDialog(AuthController& auth, QWidget* parent)
    : AppDialog(parent), _auth(auth) {
  setObjectName(QStringLiteral("feedbackDialog"));
  setWindowTitle(QStringLiteral("意见反馈"));
  setFixedWidth(420);
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(22, 20, 22, 16);
  outer->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("意见反馈"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(540);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 4, 0);
  col->setSpacing(8);
  col->addWidget(new QLabel(QStringLiteral("类型"), body));
  _type = new QComboBox(body);
  _type->setObjectName(QStringLiteral("feedbackType"));
  // The enum value travels as item data, and selectedType reads it back from there, so neither the
  // order nor the wording of the items matters.
  for (FeedbackType k : {FeedbackType::issue, FeedbackType::suggestion, FeedbackType::other})
    _type->addItem(feedbackTypeLabel(k), int(k));
  col->addWidget(_type);

  col->addWidget(new QLabel(QStringLiteral("反馈内容"), body));
  _content = new QPlainTextEdit(body);
  _content->setObjectName(QStringLiteral("feedbackContent"));
  _content->setAccessibleName(QStringLiteral("反馈内容"));
  _content->setFixedHeight(_content->fontMetrics().lineSpacing() * 6 + 16);
  col->addWidget(_content);
  _counter = new QLabel(body);
  _counter->setAlignment(Qt::AlignRight);
  setAppTextColor(_counter, AppColorRole::textMuted);
  col->addWidget(_counter);
  // Cuts pasted or typed text back to the limit. setPlainText emits textChanged again, and that
  // nested call sees at most 500 units and runs _sync, so the outer call can return without it.
  // Replacing the text also moves the caret to the start, hence the restore: with 503 units and
  // the caret at 503 it lands at 500, while a caret at 20 stays at 20.
  connect(_content, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = _content->toPlainText();
    if (text.size() > kMaxContent) {
      QTextCursor c = _content->textCursor();
      const int pos = std::min<int>(c.position(), kMaxContent);
      _content->setPlainText(text.left(kMaxContent));
      c = _content->textCursor();
      c.setPosition(pos);
      _content->setTextCursor(c);
      return;
    }
    _sync();
  });

  col->addWidget(new QLabel(QStringLiteral("联系方式"), body));
  _contact = new QLineEdit(body);
  _contact->setObjectName(QStringLiteral("feedbackContact"));
  _contact->setAccessibleName(QStringLiteral("联系方式"));
  _contact->setMaxLength(255);
  // The account's phone number is only a starting value that the user can edit; without a session
  // the field stays empty.
  if (_auth.session()) _contact->setText(_auth.session()->user.phone);
  col->addWidget(_contact);

  _addImages = new QPushButton(QStringLiteral("添加截图/图片"), body);
  _addImages->setObjectName(QStringLiteral("feedbackAddImages"));
  _addImages->setIcon(appQIcon(imageIcon(), 16, t.primary));
  connect(_addImages, &QPushButton::clicked, this, [this] { _pickImages(); });
  col->addWidget(_addImages, 0, Qt::AlignLeft);

  _thumbs = new QWidget(body);
  _thumbRow = new QHBoxLayout(_thumbs);
  _thumbRow->setContentsMargins(0, 0, 0, 0);
  _thumbRow->setSpacing(8);
  auto* thumbScroll = new QScrollArea(body);
  thumbScroll->setObjectName(QStringLiteral("feedbackThumbnails"));
  thumbScroll->setFrameShape(QFrame::NoFrame);
  // 76 is the thumbnail height used in _rebuildThumbnails, so change the two together; the other
  // 14 pixels leave room for the horizontal scroll bar.
  thumbScroll->setFixedHeight(76 + 14);
  thumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  thumbScroll->setWidgetResizable(true);
  thumbScroll->setWidget(_thumbs);
  col->addWidget(thumbScroll);

  _errorLabel = new QLabel(body);
  _errorLabel->setObjectName(QStringLiteral("feedbackError"));
  _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(t.danger.name()));
  col->addWidget(_errorLabel);
  col->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("feedbackCancel"));
  connect(_cancel, &QPushButton::clicked, this, [this] { done(kCancelCode); });
  actions->addWidget(_cancel);
  _submitButton = new QPushButton(QStringLiteral("提交"), this);
  _submitButton->setObjectName(QStringLiteral("feedbackSubmit"));
  // As the default button it also answers Enter in the contact field, but not while _sync keeps it
  // disabled.
  _submitButton->setDefault(true);
  connect(_submitButton, &QPushButton::clicked, this, [this] { _submit(); });
  actions->addWidget(_submitButton);
  outer->addLayout(actions);
  // The dialog object can outlive its closing, so the QPointer alone does not tell the submit
  // callbacks that the user has left; they test _open as well.
  connect(this, &QDialog::finished, this, [this] { _open = false; });
  // These two calls come last because they use widgets created throughout the constructor.
  _rebuildThumbnails();
  _sync();
}

FeedbackType FeedbackDialog::selectedType() const {
  return FeedbackType(_type->currentData().toInt());
}

// Derives the state of the widgets from _sending, _error, _images and the text, so call it after
// changing any of them. Text made only of whitespace keeps the submit button disabled, and while
// sending everything that could alter the entry is locked.
void FeedbackDialog::_sync() {
  _type->setEnabled(!_sending);
  _content->setReadOnly(_sending);
  _content->setEnabled(!_sending);
  _contact->setEnabled(!_sending);
  _addImages->setEnabled(!_sending);
  _cancel->setEnabled(!_sending);
  _counter->setText(QStringLiteral("%1/%2").arg(_content->toPlainText().size()).arg(kMaxContent));
  _submitButton->setText(_sending ? QStringLiteral("提交中...") : QStringLiteral("提交"));
  _submitButton->setEnabled(!_sending && !_content->toPlainText().trimmed().isEmpty());
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  // QScrollArea::setWidget puts _thumbs inside the viewport, so the first parent is the viewport
  // and the second the scroll area. Hiding the area itself removes its fixed 90 pixel height from
  // the form. Wrapping _thumbs in another widget would make this line hide the wrong one.
  _thumbs->parentWidget()->parentWidget()->setVisible(!_images.isEmpty());
}

void FeedbackDialog::_rebuildThumbnails() {
  // takeAt hands the item over, so both it and its widget are deleted here. The trailing stretch
  // has no widget, and deleting a null pointer does nothing.
  while (QLayoutItem* item = _thumbRow->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < _images.size(); ++i) {
    QImage image;
    image.loadFromData(_images[i].bytes);
    auto* thumb = new Thumbnail(image, QSize(110, 76), _thumbs);
    thumb->setObjectName(QStringLiteral("feedbackThumbnail"));
    auto* remove = new QToolButton(thumb);
    remove->setObjectName(QStringLiteral("feedbackRemoveImage"));
    remove->setToolTip(QStringLiteral("移除"));
    remove->setIcon(appQIcon(AppIcons::close(), 12, Qt::white));
    remove->setFixedSize(20, 20);
    remove->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0,0,0,0.55); border-radius: 10px; }"));
    remove->move(110 - 24, 4);
    // The button remembers the image's position at build time. Removing an image shifts the later
    // ones, so the row has to be rebuilt whenever _images changes.
    connect(remove, &QToolButton::clicked, this, [this, i] { _removeImage(i); });
    _thumbRow->addWidget(thumb);
  }
  _thumbRow->addStretch(1);
}

// Reads the chosen files into memory at once, so later changes on disk do not affect what is sent.
// Files that cannot be opened or are empty are skipped, and an error appears only when none is
// left. New drafts are added after the existing ones; cancelling the picker changes nothing, not
// even an error already shown.
void FeedbackDialog::_pickImages() {
  if (_sending) return;
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return;
  const QStringList paths = picker->pickFiles(
      QStringLiteral("添加截图/图片"),
      {{QStringLiteral("图片"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}}}, true);
  if (paths.isEmpty()) return;  // cancelled
  QList<FeedbackImageDraft> drafts;
  for (const QString& path : paths) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) continue;
    const QString name = QFileInfo(path).fileName();
    drafts << FeedbackImageDraft{bytes, name, mimeTypeFromFilename(name)};
  }
  if (drafts.isEmpty()) {
    _error = QStringLiteral("没有读取到可上传的图片。");
  } else {
    _error.reset();
    _images += drafts;
    _rebuildThumbnails();
  }
  _sync();
}

// Takes the draft out of the list now and leaves the thumbnails for the queued call. The _sync at
// the end already hides the strip when the last image has gone.
void FeedbackDialog::_removeImage(int index) {
  if (_sending || index < 0 || index >= _images.size()) return;
  _images.removeAt(index);
  // Later, since the button that asked is one of the thumbnails.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<FeedbackDialog>(this)] {
        if (self) {
          self->_rebuildThumbnails();
          self->_sync();
        }
      },
      Qt::QueuedConnection);
  _sync();
}

// Uploads image `index`, then calls itself for the next one when that upload has finished, so the
// entries in `done` keep the order of the images. _images cannot change on the way, because
// _sending blocks both adding and removing. The first failure ends the chain and fails `result`;
// another submit starts again at image 0.
void FeedbackDialog::_uploadFrom(int index, QList<Json> done,
                                 Completer<std::optional<Json>> result) {
  // The shape depends on the count: no images give an empty optional, one gives its JSON value
  // itself, and several give an array in image order.
  if (index >= _images.size()) {
    if (done.isEmpty())
      result.complete(std::nullopt);
    else if (done.size() == 1)
      result.complete(done.first());
    else
      result.complete(Json(std::vector<Json>(done.begin(), done.end())));
    return;
  }
  const FeedbackImageDraft draft = _images[index];
  QPointer<FeedbackDialog> self(this);
  whenFinished(_auth.uploadFeedbackImage(draft.bytes, draft.name, draft.mediaType), this,
               [self, index, done, result](QFuture<Json> f) mutable {
                 try {
                   // result() rethrows the exception of a failed upload, so it has to stay inside
                   // the try block.
                   done << f.result();
                 } catch (...) {
                   result.fail(std::current_exception());
                   return;
                 }
                 if (!self) {
                   // The next image is held by the dialog, so the chain cannot go on without it;
                   // failing the result settles the future instead of leaving it pending.
                   result.fail(std::make_exception_ptr(std::runtime_error("closed")));
                   return;
                 }
                 self->_uploadFrom(index + 1, std::move(done), result);
               });
}

// Runs in two stages, uploads first and then the feedback itself, because submitFeedback needs the
// finished attachment. _sending stays true through both and turns a second click into a no-op. On
// success the dialog closes as accepted; on failure it stays open with text and images kept.
void FeedbackDialog::_submit() {
  if (_sending) return;
  _sending = true;
  _error.reset();
  _sync();
  // The fields are read before the uploads start, so the later callback sends these values without
  // going back to the widgets.
  const QString contact = _contact->text();
  const QString content = _content->toPlainText();
  const FeedbackType type = selectedType();
  QPointer<FeedbackDialog> self(this);
  // The controller is used again after the uploads, by which time it may have been destroyed.
  QPointer<AuthController> auth(&_auth);
  // Shared by both stages. It does nothing once the dialog is closed or gone; otherwise it shows
  // the error and unlocks the form for another try. An AuthException shows its own message as it
  // is, other errors get a prefix.
  const auto fail = [self](std::exception_ptr error) {
    if (!self || !self->_open) return;
    try {
      std::rethrow_exception(error);
    } catch (const AuthException& e) {
      self->_error = e.message();
    } catch (const std::exception& e) {
      self->_error = QStringLiteral("提交失败：") + QString::fromUtf8(e.what());
    } catch (...) {
      self->_error = QStringLiteral("提交失败：未知错误");
    }
    self->_sending = false;
    self->_sync();
  };
  Completer<std::optional<Json>> uploaded;
  // With no images `uploaded` is complete before this call returns, so the callback below is
  // attached to a future that has already finished.
  _uploadFrom(0, {}, uploaded);
  whenFinished(uploaded.future(), this,
               [self, auth, fail, contact, content, type](QFuture<std::optional<Json>> u) {
                 std::optional<Json> attachment;
                 try {
                   attachment = u.result();
                 } catch (...) {
                   fail(std::current_exception());
                   return;
                 }
                 if (!self || !auth) return;
                 whenFinished(auth->submitFeedback(attachment, contact, content, type), self.data(),
                              [self, fail](QFuture<void> f) {
                                try {
                                  // The future has already finished, so this does not block; it is
                                  // called to rethrow a stored exception, as QFuture<void> has no
                                  // result() to do so.
                                  f.waitForFinished();
                                } catch (...) {
                                  fail(std::current_exception());
                                  return;
                                }
                                if (!self || !self->_open) return;
                                self->_sending = false;
                                self->accept();
                              });
               });
}

// ---- History -----------------------------------------------------------------------------------

namespace {

// Builds one history card from top to bottom: type, status and date, the text, the images if there
// are any, and the reply. The style sheets here select by object name so that border and
// background do not spread to the child widgets.
QWidget* recordCard(const FeedbackRecord& r, QWidget* parent) {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("feedbackRecordCard"));
  card->setStyleSheet(QStringLiteral("#feedbackRecordCard { border: 1px solid %1;"
                                     " border-radius: 10px; }")
                          .arg(t.border.name()));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  auto* kind = badge(feedbackTypeLabelOf(r.type), t.primary, card);
  kind->setObjectName(QStringLiteral("feedbackTypeBadge"));
  top->addWidget(kind);
  const FeedbackHistoryStatus status = FeedbackHistoryStatus::fromRecord(r);
  auto* st = badge(
      status.label,
      status.tone == QLatin1String("success") ? QColor(0x2E, 0x9D, 0x5B) : QColor(0xC7, 0x8A, 0x12),
      card);
  st->setObjectName(QStringLiteral("feedbackStatusBadge"));
  top->addWidget(st);
  top->addStretch(1);
  auto* date = new QLabel(formatFeedbackDate(r.createdAt), card);
  date->setObjectName(QStringLiteral("feedbackDate"));
  setAppTextColor(date, AppColorRole::textMuted);
  top->addWidget(date);
  col->addLayout(top);
  auto* text = new QLabel(r.feedback, card);
  text->setObjectName(QStringLiteral("feedbackText"));
  // A QLabel guesses the format by default and would render text that looks like HTML; the
  // feedback and the reply have to appear as written.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  col->addWidget(text);

  const QStringList urls = feedbackImageUrls(r.attachment);
  if (!urls.isEmpty()) {
    auto* strip = new QWidget(card);
    strip->setObjectName(QStringLiteral("feedbackImageStrip"));
    auto* grid = new QGridLayout(strip);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    const int perRow = 4;
    // Fills rows of four: image 5 goes to row 5 / 4 = 1, column 5 % 4 = 1. A full row is 4 × 120 +
    // 3 × 4 = 492 pixels wide and fits the 560 pixel page. The stretch on the unused fifth column
    // keeps shorter rows at the left.
    for (int i = 0; i < urls.size(); ++i) {
      const QString url = urls[i];
      auto* thumb = new Thumbnail(
          url, QSize(120, 76), [strip, url] { showFeedbackImagePreview(strip, url); }, strip);
      thumb->setObjectName(QStringLiteral("feedbackImage"));
      grid->addWidget(thumb, i / perRow, i % perRow);
    }
    grid->setColumnStretch(perRow, 1);
    col->addWidget(strip);
  }

  const bool replied = r.reply && !r.reply->trimmed().isEmpty();
  auto* reply = new QFrame(card);
  reply->setObjectName(QStringLiteral("feedbackReply"));
  reply->setStyleSheet(QStringLiteral("#feedbackReply { background: %1; border-radius: 8px; }")
                           .arg(replied ? "#E7F6EC" : "#E8F1FC"));
  auto* row = new QHBoxLayout(reply);
  row->setContentsMargins(10, 8, 10, 8);
  row->addWidget(new AppIcon(replied ? AppIcons::checkCircle() : AppIcons::infoCircle(), 16,
                             replied ? QColor(0x2E, 0x9D, 0x5B) : QColor(0x3A, 0x78, 0xC8),
                             kAppIconStrokeWidth, reply),
                 0, Qt::AlignTop);
  auto* replyText = new QLabel(replied ? r.reply->trimmed() : QStringLiteral("暂未回复"), reply);
  replyText->setObjectName(QStringLiteral("feedbackReplyText"));
  replyText->setTextFormat(Qt::PlainText);
  replyText->setWordWrap(true);
  row->addWidget(replyText, 1);
  col->addWidget(reply);
  return card;
}

}  // namespace

FeedbackHistoryDialog::FeedbackHistoryDialog(AuthController& auth, QWidget* parent)
    : AppDialog(parent), _auth(auth) {
  setObjectName(QStringLiteral("feedbackHistoryDialog"));
  setWindowTitle(QStringLiteral("我的反馈"));
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(22, 20, 22, 16);
  outer->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("我的反馈"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  header->addWidget(title, 1);
  _refreshButton = new QToolButton(this);
  _refreshButton->setObjectName(QStringLiteral("feedbackHistoryRefresh"));
  _refreshButton->setToolTip(QStringLiteral("刷新"));
  _refreshButton->setAutoRaise(true);
  _refreshButton->setIcon(appQIcon(AppIcons::refresh(), 18, t.textSecondary));
  connect(_refreshButton, &QToolButton::clicked, this, [this] { _refresh(); });
  header->addWidget(_refreshButton);
  outer->addLayout(header);

  // The order in which pages are added is their index: 0 loading, 1 message panel, 2 list. _load,
  // _showPanel and _show switch by these numbers. The fixed size keeps the dialog from jumping
  // between them.
  _pages = new QStackedWidget(this);
  _pages->setFixedSize(560, 520);
  auto* loading = new QWidget(_pages);
  auto* lcol = new QVBoxLayout(loading);
  lcol->addStretch(1);
  lcol->addWidget(new AppSpinner(24, 2.4, std::nullopt, loading), 0, Qt::AlignHCenter);
  lcol->addStretch(1);
  _pages->addWidget(loading);

  auto* panel = new QWidget(_pages);
  auto* pcol = new QVBoxLayout(panel);
  pcol->addStretch(1);
  _panelIcon = new QLabel(panel);
  _panelIcon->setAlignment(Qt::AlignCenter);
  pcol->addWidget(_panelIcon);
  _panelTitle = new QLabel(panel);
  _panelTitle->setObjectName(QStringLiteral("feedbackHistoryPanelTitle"));
  _panelTitle->setAlignment(Qt::AlignCenter);
  setAppTextStyle(_panelTitle, AppTextStyle::titleMedium);
  pcol->addWidget(_panelTitle);
  _panelMessage = new QLabel(panel);
  _panelMessage->setObjectName(QStringLiteral("feedbackHistoryPanelMessage"));
  _panelMessage->setAlignment(Qt::AlignCenter);
  _panelMessage->setWordWrap(true);
  setAppTextColor(_panelMessage, AppColorRole::textMuted);
  pcol->addWidget(_panelMessage);
  pcol->addStretch(1);
  _pages->addWidget(panel);

  auto* scroll = new QScrollArea(_pages);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  _list = new QWidget;
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(0, 0, 4, 0);
  _listLayout->setSpacing(4);
  scroll->setWidget(_list);
  _pages->addWidget(scroll);
  outer->addWidget(_pages, 1);

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("feedbackHistoryClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(close);
  outer->addLayout(footer);
  // Starts the first request only once the pages, panel labels and list exist, since _load and its
  // callback use them.
  _load();
}

QString FeedbackHistoryDialog::panelTitle() const { return _panelTitle->text(); }
QString FeedbackHistoryDialog::panelMessage() const { return _panelMessage->text(); }

// Serves both opening and refreshing. Each call takes a new generation number, and an answer with
// an older one is dropped: if a refresh starts request 2 while request 1 is still running, a late
// answer to request 1 cannot replace the newer list.
void FeedbackHistoryDialog::_load() {
  _state = State::loading;
  _pages->setCurrentIndex(0);
  const quint64 generation = ++_generation;
  QFuture<QList<FeedbackRecord>> pending;
  try {
    pending = _auth.fetchFeedbacks();
  } catch (...) {
    // An exception thrown by the call itself is wrapped in a failed future, so both kinds of
    // failure reach the same handler below.
    pending = QtFuture::makeExceptionalFuture<QList<FeedbackRecord>>(std::current_exception());
  }
  QPointer<FeedbackHistoryDialog> self(this);
  whenFinished(pending, this, [self, generation](QFuture<QList<FeedbackRecord>> f) {
    if (!self || generation != self->_generation) return;
    try {
      self->_show(f.result());
    } catch (const AuthException& e) {
      self->_showPanel(true, QStringLiteral("加载失败"), e.message());
    } catch (const std::exception& e) {
      self->_showPanel(true, QStringLiteral("加载失败"), QString::fromUtf8(e.what()));
    } catch (...) {
      self->_showPanel(true, QStringLiteral("加载失败"), QStringLiteral("未知错误"));
    }
  });
}

// Shows either a failure or an empty history on the same page; `failed` selects the state, the
// icon and its colour. Cards from an earlier load stay in the hidden list page until the next
// _show.
void FeedbackHistoryDialog::_showPanel(bool failed, const QString& title, const QString& message) {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  _state = failed ? State::failed : State::empty;
  _panelIcon->setPixmap(renderAppIcon(failed ? AppIcons::alertCircle() : chatIcon(), 32,
                                      failed ? t.danger : t.textMuted));
  _panelTitle->setText(title);
  _panelMessage->setText(message);
  _pages->setCurrentIndex(1);
}

void FeedbackHistoryDialog::_show(const QList<FeedbackRecord>& records) {
  // Deleting a card also takes it out of the layout, so the loop after this removes what remains,
  // chiefly the trailing stretch. Left in place, old stretches would pile up above the new cards
  // at each refresh.
  for (QWidget* c : _cards) delete c;
  _cards.clear();
  while (QLayoutItem* item = _listLayout->takeAt(0)) delete item;
  if (records.isEmpty()) {
    _showPanel(false, QStringLiteral("暂无反馈记录"), QStringLiteral("提交过的反馈会显示在这里。"));
    return;
  }
  for (const FeedbackRecord& r : records) {
    QWidget* card = recordCard(r, _list);
    _listLayout->addWidget(card);
    _cards << card;
  }
  // Takes up the spare height so that a few cards stay at the top at their natural size.
  _listLayout->addStretch(1);
  _state = State::list;
  _pages->setCurrentIndex(2);
}

// ---- Opening -----------------------------------------------------------------------------------

QFuture<std::optional<bool>> showFeedbackDialog(QWidget* context, AuthController& controller) {
  auto* dialog = new FeedbackDialog(controller, context ? context->window() : nullptr);
  // Read once at opening; the dialog's own submit does not change it afterwards.
  const bool dismissible = controller.status() != AuthStatus::busy;
  // Translates the closing code into three answers: accepted after a successful submit is true,
  // the cancel button is false, and any other way of closing is an empty optional.
  return openAppModalForAnswer<std::optional<bool>>(
      dialog,
      [](int code) -> std::optional<bool> {
        if (code == QDialog::Accepted) return true;
        if (code == kCancelCode) return false;
        return std::nullopt;
      },
      std::nullopt, dismissible);
}

QFuture<void> showFeedbackHistoryDialog(QWidget* context, AuthController& controller) {
  auto* dialog = new FeedbackHistoryDialog(controller, context ? context->window() : nullptr);
  Completer<void> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  // Covers a dialog destroyed without finishing, for example together with its parent window,
  // which would leave the future pending. After a normal close both connections fire, so Completer
  // has to accept a second complete().
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, true);
  return done.future();
}

QFuture<void> showFeedbackImagePreview(QWidget* context, const QString& url) {
  QWidget* window = context ? context->window() : nullptr;
  auto* dialog = new AppDialog(window);
  dialog->setObjectName(QStringLiteral("feedbackImagePreview"));
  const QSize host = window ? window->size() : QSize(1280, 720);
  // Leaves a margin inside a small window and caps the size in a large one: a 600×400 window gives
  // 568×368, a 1280×720 one gives 720×560.
  dialog->resize(std::min(720, host.width() - 32), std::min(560, host.height() - 32));
  auto* stack = new QStackedWidget(dialog);
  auto* view = new ZoomableImage(stack);
  auto* failedText = new QLabel(QStringLiteral("图片加载失败"), stack);
  failedText->setAlignment(Qt::AlignCenter);
  auto* loading = new QWidget(stack);
  // The first page added is the current one, so this blank page shows until the image arrives or
  // fails.
  stack->addWidget(loading);
  stack->addWidget(view);
  stack->addWidget(failedText);
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(8, 8, 8, 8);
  col->addWidget(stack);
  auto* close = new QToolButton(dialog);
  close->setObjectName(QStringLiteral("feedbackImagePreviewClose"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setIcon(appQIcon(AppIcons::close(), 18, AppWorkbenchTheme::of(window).textSecondary));
  close->setAutoRaise(true);
  // The button lies outside the layout, so its place is computed once from the width set above,
  // and raise() keeps it over the image.
  close->move(dialog->width() - 40, 8);
  close->raise();
  QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  // The view and the error label are children of the stack, so guarding the stack covers all three
  // if the preview closes before the image arrives.
  QPointer<QStackedWidget> guard(stack);
  loadRemoteImage(url, stack, [guard, view, failedText](QImage image) {
    if (!guard) return;
    if (image.isNull()) {
      guard->setCurrentWidget(failedText);
    } else {
      view->setImage(image);
      guard->setCurrentWidget(view);
    }
  });
  Completer<void> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, true);
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("feedback_dialog",
                                           {{"imageIcon", &imageIcon}, {"chatIcon", &chatIcon}});
}  // namespace

}  // namespace terrakit
