/*
 * Shows one public document at a time in a modal dialog, with the fetched HTML drawn by a text
 * browser that leaves link clicks to the dialog. A load first resets the state, then its finished
 * future fills in either a document or an error, and after each change one sync step picks the
 * visible page from that state. A clicked link can start another load in the same dialog, so
 * results carry a generation number and late ones are dropped. The entry function at the end
 * supplies a default loader when none is given and returns a future that completes once the dialog
 * is finished or destroyed.
 */
#include "features/legal/public_document_dialog.h"

#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

AppIconDescription documentIcon() {
  return {appSvgPath("M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"),
          appSvgPath("M14 3v5h5"), appSvgPath("M9 13h6"), appSvgPath("M9 17h6")};
}

// These values are indexes into _body, so their order must match the order of the addWidget calls
// in the dialog constructor.
enum BodyPage { loadingPage, errorPage, documentPage, emptyPage };

}  // namespace

// ---- View --------------------------------------------------------------------------------------

PublicDocumentView::PublicDocumentView(QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("publicDocumentView"));
  // With link opening off, a click only emits anchorClicked and the current text stays in place;
  // _handleUrl then decides what the link does.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  document()->setDefaultStyleSheet(QStringLiteral("body { font-size: 13px; line-height: 165%; }"));
}

// Counts the request and answers with an empty value. The base version, which would try to read
// the url as a local file, is deliberately not called.
QVariant PublicDocumentView::loadResource(int, const QUrl&) {
  ++_resourceRequests;
  return QVariant();
}

QString PublicDocumentView::withoutImages(const QString& html) {
  // Static, so the pattern is built once. It ignores case: "a<IMG src=x>b" becomes "ab".
  static const QRegularExpression img(QStringLiteral("<img\\b[^>]*>"),
                                      QRegularExpression::CaseInsensitiveOption);
  QString out = html;
  out.remove(img);
  return out;
}

// ---- Dialog ------------------------------------------------------------------------------------

PublicDocumentDialogFrame PublicDocumentDialog::frameFor(QSize window) {
  // Both limits are exclusive: a 600x620 window still gets the framed dialog, while 599 wide or
  // 619 high fills the window.
  if (window.width() < 600 || window.height() < 620) return {true, window};
  // Leaves 48 pixels on each side until a bound applies. A 1280x720 window gives 820x624, the
  // width being capped from 1184; a 600x620 window gives 520x524, the width being raised from 504.
  return {false, QSize(std::clamp(window.width() - 96, 520, 820),
                       std::clamp(window.height() - 96, 480, 760))};
}

// The frame is computed here and again in the body because the base class needs its argument
// before _frame can be assigned. Without a parent, a 1280x720 window is assumed.
PublicDocumentDialog::PublicDocumentDialog(PublicDocumentType type, Loader loader, QWidget* parent)
    : AppDialog(parent,
                frameFor(parent ? parent->window()->size() : QSize(1280, 720)).fullscreen ? 0 : 10),
      _loader(std::move(loader)),
      _currentType(type) {
  _frame = frameFor(parent ? parent->window()->size() : QSize(1280, 720));
  setObjectName(_frame.fullscreen ? QStringLiteral("public-document-fullscreen")
                                  : QStringLiteral("publicDocumentDialog"));
  setWindowTitle(publicDocumentTitle(type));
  // The size is taken from the window once, at construction, and does not follow later resizing of
  // that window.
  setFixedSize(_frame.size);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("public-document-dialog"));
  outer->addWidget(_content);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(20, 16, 20, 14);
  col->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new AppIcon(documentIcon(), 20, theme.primary, kAppIconStrokeWidth, _content));
  _title = new QLabel(_content);
  _title->setObjectName(QStringLiteral("publicDocumentTitle"));
  QFont f = _title->font();
  f.setBold(true);
  f.setPixelSize(16);
  _title->setFont(f);
  // The title can come from the loaded document, so any markup in it is shown as literal
  // characters.
  _title->setTextFormat(Qt::PlainText);
  _title->setMinimumWidth(40);
  // Ignoring the size hint lets a long title be cut off, down to 40 pixels, instead of pushing the
  // close button out of the fixed width.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(_title, 1);
  auto* close = new QToolButton(_content);
  close->setObjectName(QStringLiteral("publicDocumentClose"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setAutoRaise(true);
  close->setIcon(appQIcon(AppIcons::close(), 18, theme.textSecondary));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  col->addLayout(header);

  _body = new QStackedWidget(_content);
  auto* loading = new QWidget(_body);
  auto* lcol = new QVBoxLayout(loading);
  lcol->addStretch(1);
  lcol->addWidget(new AppSpinner(24, 2.4, std::nullopt, loading), 0, Qt::AlignHCenter);
  auto* ltext = new QLabel(QStringLiteral("正在加载文档..."), loading);
  ltext->setAlignment(Qt::AlignCenter);
  lcol->addWidget(ltext);
  lcol->addStretch(1);
  _body->addWidget(loading);

  auto* failed = new QWidget(_body);
  auto* ecol = new QVBoxLayout(failed);
  ecol->addStretch(1);
  ecol->addWidget(
      new AppIcon(AppIcons::warningTriangle(), 28, theme.warning, kAppIconStrokeWidth, failed), 0,
      Qt::AlignHCenter);
  _errorText = new QLabel(failed);
  _errorText->setObjectName(QStringLiteral("publicDocumentError"));
  _errorText->setTextFormat(Qt::PlainText);
  _errorText->setWordWrap(true);
  _errorText->setAlignment(Qt::AlignCenter);
  ecol->addWidget(_errorText);
  _reload = new QPushButton(QStringLiteral("重新加载"), failed);
  _reload->setObjectName(QStringLiteral("publicDocumentReload"));
  _reload->setDefault(true);
  // Reads _currentType at click time, so after a followed link fails, this retries the linked
  // document and not the one the dialog was opened with.
  connect(_reload, &QPushButton::clicked, this, [this] { _load(_currentType); });
  ecol->addWidget(_reload, 0, Qt::AlignHCenter);
  ecol->addStretch(1);
  _body->addWidget(failed);

  _view = new PublicDocumentView(_body);
  connect(_view, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { _handleUrl(url.toString()); });
  _body->addWidget(_view);
  // A blank widget that gives emptyPage a valid index.
  _body->addWidget(new QWidget(_body));
  col->addWidget(_body, 1);

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("关闭"), _content);
  done->setObjectName(QStringLiteral("publicDocumentFooterClose"));
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(done);
  col->addLayout(footer);

  // Must stay last: _load calls _sync at once, which uses _title, _errorText and _body.
  _load(type);
}

QString PublicDocumentDialog::headerTitle() const { return _title->text(); }

// Derives title and page from the state alone. Loading wins over an error, and an error over a
// document; until a document is present, the title falls back to the one for its type.
void PublicDocumentDialog::_sync() {
  _title->setText(_document ? _document->title : publicDocumentTitle(_currentType));
  if (_loading)
    _body->setCurrentIndex(loadingPage);
  else if (_error) {
    _errorText->setText(*_error);
    _body->setCurrentIndex(errorPage);
  } else if (_document)
    _body->setCurrentIndex(documentPage);
  else
    _body->setCurrentIndex(emptyPage);
}

void PublicDocumentDialog::_load(PublicDocumentType type) {
  _currentType = type;
  _document.reset();
  _error.reset();
  _loading = true;
  // Marks this load as the newest. If load 1 is still running when a link starts load 2, the late
  // result of load 1 finds 1 != 2 and returns without touching the state.
  const quint64 generation = ++_loadGeneration;
  _sync();
  QFuture<PublicDocument> pending;
  // A loader that throws instead of returning a future, or a missing loader, is turned into a
  // failed future, so every failure reaches the handler below.
  try {
    pending = _loader ? _loader(type)
                      : QtFuture::makeExceptionalFuture<PublicDocument>(
                            std::make_exception_ptr(std::runtime_error("no loader")));
  } catch (...) {
    pending = QtFuture::makeExceptionalFuture<PublicDocument>(std::current_exception());
  }
  QPointer<PublicDocumentDialog> self(this);
  whenFinished(
      pending, this,
      [self, generation](const QFuture<PublicDocument>& f) {
        if (!self || generation != self->_loadGeneration) return;
        try {
          // The copy is needed because f is const and waitForFinished is not; both share the same
          // result.
          QFuture<PublicDocument>(f).waitForFinished();  // rethrows the load's failure
          // A cancelled future can finish with neither an exception nor a result, and reading its
          // result would then be invalid. This throw leads to the general message below.
          if (f.resultCount() < 1) throw std::runtime_error("cancelled");
          self->_document = f.result();
          // Each document starts at its top.
          self->_view->setHtml(PublicDocumentView::withoutImages(self->_document->content));
          self->_view->verticalScrollBar()->setValue(0);
        } catch (const PublicDocException& e) {
          // Only this exception type carries text meant for display; other failures get a fixed
          // message.
          self->_error = e.message();
        } catch (...) {
          self->_error = QStringLiteral("文档加载失败，请稍后重试。");
        }
        // Reached after success and failure alike, and before _sync, which would otherwise keep
        // showing the loading page.
        self->_loading = false;
        self->_sync();
      },
      Delivery::queued);
}

void PublicDocumentDialog::_handleUrl(const QString& link) {
  // Tried first, so a web address that resolves to a public document is loaded here instead of
  // being copied.
  if (const auto target = resolvePublicDocumentLink(link)) {
    _load(*target);
    return;
  }
  const QString trimmed = link.trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Only these three schemes are copied; others, such as mailto, end in the warning below.
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                        scheme == QLatin1String("tel"))) {
    // For "tel:12345" only the path "12345" is copied; web links are copied whole, without
    // surrounding blanks.
    const QString text = scheme == QLatin1String("tel") ? url.path() : trimmed;
    if (auto* pasteboard = PlatformServices::instance().pasteboard()) pasteboard->setText(text);
    AppToast::info(this, QStringLiteral("链接已复制，请在相应应用中打开。"));
    return;
  }
  AppToast::warning(this, QStringLiteral("暂不支持打开此链接。"));
}

void PublicDocumentDialog::_placeOverWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  if (!host) return;
  // Starts from the window's client area, so a fullscreen frame covers the content and not the
  // title bar. Otherwise the dialog is centred: 820x624 over 1280x720 is offset by 230 and 48.
  const QPoint origin = host->mapToGlobal(QPoint(0, 0));
  if (_frame.fullscreen)
    move(origin);
  else
    move(origin + QPoint((host->width() - width()) / 2, (host->height() - height()) / 2));
}

void PublicDocumentDialog::showEvent(QShowEvent* event) {
  // The base handler runs first, so the position set afterwards is the one that stands.
  AppDialog::showEvent(event);
  _placeOverWindow();
}

QFuture<void> showPublicDocumentDialog(QWidget* context, PublicDocumentType type,
                                       PublicDocumentDialog::Loader loader) {
  if (!loader) {
    // The loader holds a shared reference, which keeps the client alive for reloads and followed
    // links after this function has returned.
    auto client = std::make_shared<PublicDocClient>(MsgApiConfig::instance());
    loader = [client](PublicDocumentType t) { return client->fetch(t); };
  }
  Completer<void> done;
  auto* dialog =
      new PublicDocumentDialog(type, std::move(loader), context ? context->window() : nullptr);
  // The dialog deletes itself on close, so callers get only the future and no pointer to manage.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  // Covers a dialog destroyed without finishing, for example along with its parent window, which
  // would otherwise leave the caller waiting. A normal close triggers both connections, so
  // complete() must tolerate a second call.
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, true);
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("public_document_dialog",
                                           {{"documentIcon", &documentIcon}});
}  // namespace

}  // namespace terrakit
