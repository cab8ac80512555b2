/*
 * Shows a list of encoded images one page at a time over the host window, with zooming and
 * dragging. The dialog decodes the page's bytes and hands the pixmap to the canvas, which owns
 * zoom and pan and derives the drawn rectangle from them and its own size. Whenever the canvas
 * reports a zoom change, the dialog refreshes which buttons are enabled. Changes to zoom or widget
 * size must be followed by clamping the pan, or the image could drift away from the edges.
 */
#include "features/ai_chat/image_preview_dialog.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"
#include "features/ai_chat/ai_chat_icons.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr QRgb kBackdrop = 0xDB000000;  // 86 % black
constexpr double kControlIconSize = 22;

const AppIconDescription& previousIcon() {
  // Built on the first call and kept, so the returned reference stays valid; the other icon
  // functions work alike.
  static const AppIconDescription icon = appStrokedIcon({appSvgPath("M15 5l-7 7 7 7")});
  return icon;
}

const AppIconDescription& nextIcon() {
  static const AppIconDescription icon = appStrokedIcon({appSvgPath("M9 5l7 7-7 7")});
  return icon;
}

const AppIconDescription& zoomInIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgCircle("11", "11", "7"), appSvgPath("M20 20l-4-4"),
                      appSvgPath("M8 11h6"), appSvgPath("M11 8v6")});
  return icon;
}

const AppIconDescription& zoomOutIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgCircle("11", "11", "7"), appSvgPath("M20 20l-4-4"), appSvgPath("M8 11h6")});
  return icon;
}

// A round white-on-dark control; it takes no focus, so the arrow keys stay with the dialog.
QToolButton* controlButton(const AppIconDescription& icon, const QString& name, const QString& tip,
                           QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setIcon(appQIcon(icon, kControlIconSize, Qt::white, QColor(255, 255, 255, 80)));
  b->setIconSize(QSize(int(kControlIconSize), int(kControlIconSize)));
  // The 20 px radius in the style is half of this side, which makes the button a circle; change
  // them together.
  b->setFixedSize(40, 40);
  b->setStyleSheet(QStringLiteral(
      "QToolButton { background: rgba(255,255,255,31); border: none; border-radius: 20px; }"
      "QToolButton:hover { background: rgba(255,255,255,61); }"
      "QToolButton:disabled { background: rgba(255,255,255,13); }"));
  return b;
}

}  // namespace

// ---- canvas ----

ImagePreviewCanvas::ImagePreviewCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aiChatPreviewImage"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// A new image starts from scratch, and a drag begun on the old one doesn't carry over. The signal
// is sent even if the zoom was already 1, because listeners must also react to the pixmap having
// changed or being null.
void ImagePreviewCanvas::setPixmap(const QPixmap& pixmap) {
  _pixmap = pixmap;
  _zoom = 1.0;
  _pan = {};
  _dragging = false;
  _updateCursor();
  update();
  emit zoomChanged(_zoom);
}

// The smallest ratio wins, and the 1.0 keeps small images from being enlarged: 2000×1000 in an
// 800×600 widget gives min(1, 0.4, 0.6) = 0.4. The early return avoids dividing by the zero size
// of a null pixmap.
double ImagePreviewCanvas::fitScale() const {
  if (_pixmap.isNull() || width() <= 0 || height() <= 0) return 1.0;
  const QSizeF own = _pixmap.deviceIndependentSize();
  return std::min({1.0, width() / own.width(), height() / own.height()});
}

QSizeF ImagePreviewCanvas::_shownSize() const {
  if (_pixmap.isNull()) return {};
  return _pixmap.deviceIndependentSize() * (fitScale() * _zoom);
}

// Pan shifts the centre, not the corner. The 2000×1000 image in an 800×600 widget at zoom 2 is
// 1600×800, so without pan its top left lies at (-400, -100).
QRectF ImagePreviewCanvas::imageRect() const {
  const QSizeF size = _shownSize();
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
  return {centre - QPointF(size.width() / 2, size.height() / 2), size};
}

void ImagePreviewCanvas::zoomTo(double zoom, QPointF anchor) {
  const double next = std::clamp(zoom, 1.0, kMaxZoom);
  // At either limit the clamped value equals the current zoom, so nothing is repainted and no
  // signal is sent.
  if (_pixmap.isNull() || next == _zoom) return;
  // Keep the image point under the anchor where it is.
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
  // The anchor's distance from the image centre grows with the zoom. In an 800×600 widget going
  // from 1 to 2 with no pan, anchor (600, 300) is 200 right of the centre; the centre moves to x =
  // 600 - 400 = 200, so the pan becomes -200.
  const QPointF moved = anchor - (anchor - centre) * (next / _zoom);
  _zoom = next;
  _pan = moved - QPointF(width() / 2.0, height() / 2.0);
  // Must follow the new zoom, from which the allowed range is computed. Near an edge the clamp
  // wins over keeping the anchor point in place.
  _clampPan();
  _updateCursor();
  update();
  emit zoomChanged(_zoom);
}

void ImagePreviewCanvas::zoomBy(double factor) {
  zoomTo(_zoom * factor, QPointF(width() / 2.0, height() / 2.0));
}

void ImagePreviewCanvas::_clampPan() {
  // Along an axis where the image is smaller than the widget it stays centred; where it is
  // larger, its edges never come inside the widget.
  const QSizeF size = _shownSize();
  // Half the overhang is the furthest the centre may move: 1600×800 in 800×600 leaves 400 px
  // sideways and 100 px up or down. A negative overhang becomes 0, which forces the pan to 0.
  const double roomX = std::max(0.0, (size.width() - width()) / 2);
  const double roomY = std::max(0.0, (size.height() - height()) / 2);
  _pan.setX(std::clamp(_pan.x(), -roomX, roomX));
  _pan.setY(std::clamp(_pan.y(), -roomY, roomY));
}

void ImagePreviewCanvas::_updateCursor() {
  if (_zoom > 1.0) {
    setCursor(_dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  } else {
    unsetCursor();
  }
}

void ImagePreviewCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (_pixmap.isNull()) {
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("图片无法显示"));
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The source rectangle is in the pixmap's own pixels, whereas the target uses device-independent
  // units; the two differ for high-density pixmaps.
  p.drawPixmap(imageRect(), _pixmap, QRectF(QPointF(0, 0), _pixmap.size()));
}

void ImagePreviewCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The fitted scale depends on the widget's size, so a pan valid before the resize may now be too
  // large; the zoom factor is kept.
  _clampPan();
}

void ImagePreviewCanvas::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  // Purely horizontal scrolling is left for the parent.
  if (dy == 0 || _pixmap.isNull()) {
    event->ignore();
    return;
  }
  // One notch is 120 units, so +120 multiplies by 1.25, -120 by 0.8 and +240 by 1.5625; finer
  // devices get proportional steps.
  zoomTo(_zoom * std::pow(kWheelStep, dy / 120.0), event->position());
  event->accept();
}

void ImagePreviewCanvas::mousePressEvent(QMouseEvent* event) {
  // A fitted image has no room to move, so dragging starts only when zoomed in.
  if (event->button() != Qt::LeftButton || _zoom <= 1.0) {
    QWidget::mousePressEvent(event);
    return;
  }
  _dragging = true;
  _dragLast = event->position();
  _updateCursor();
  event->accept();
}

void ImagePreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  _pan += event->position() - _dragLast;
  // Updated even when the clamp holds the image at its edge, so reversing the drag moves it back
  // at once.
  _dragLast = event->position();
  _clampPan();
  update();
  event->accept();
}

void ImagePreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button during a drag doesn't end it.
  if (!_dragging || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  _dragging = false;
  _updateCursor();
  event->accept();
}

// ---- dialog ----

ImagePreviewDialog::ImagePreviewDialog(const QList<QByteArray>& images, int index, QWidget* parent)
    : QDialog(parent), _images(images) {
  setObjectName(QStringLiteral("aiChatImagePreview"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Lets the half-transparent backdrop from paintEvent show the window beneath.
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("图片预览"));

  auto* col = new QVBoxLayout(this);
  // 24 px inside the window's edges; the counter sits 8 px above the bottom of that area.
  col->setContentsMargins(24, 24, 24, 32);
  col->setSpacing(12);

  auto* top = new QHBoxLayout();
  top->setSpacing(8);
  top->addStretch(1);
  _zoomOut = controlButton(zoomOutIcon(), QStringLiteral("aiChatPreviewZoomOut"),
                           QStringLiteral("缩小"), this);
  _zoomIn = controlButton(zoomInIcon(), QStringLiteral("aiChatPreviewZoomIn"),
                          QStringLiteral("放大"), this);
  _close = controlButton(chatCloseIcon(), QStringLiteral("aiChatPreviewClose"),
                         QStringLiteral("关闭"), this);
  top->addWidget(_zoomOut);
  top->addWidget(_zoomIn);
  top->addWidget(_close);
  col->addLayout(top);

  auto* middle = new QHBoxLayout();
  middle->setSpacing(12);
  _prev = controlButton(previousIcon(), QStringLiteral("aiChatPreviewPrevious"),
                        QStringLiteral("上一张"), this);
  _next = controlButton(nextIcon(), QStringLiteral("aiChatPreviewNext"), QStringLiteral("下一张"),
                        this);
  _canvas = new ImagePreviewCanvas(this);
  middle->addWidget(_prev, 0, Qt::AlignVCenter);
  middle->addWidget(_canvas, 1);
  middle->addWidget(_next, 0, Qt::AlignVCenter);
  col->addLayout(middle, 1);

  _counter = new QLabel(this);
  _counter->setObjectName(QStringLiteral("aiChatPreviewCounter"));
  _counter->setStyleSheet(
      QStringLiteral("color: white; background: rgba(0,0,0,160); border-radius: 10px;"
                     "padding: 3px 10px; font-size: 12px;"));
  col->addWidget(_counter, 0, Qt::AlignHCenter);

  connect(_close, &QToolButton::clicked, this, &QDialog::accept);
  connect(_prev, &QToolButton::clicked, this, [this] { showPage(_index - 1); });
  connect(_next, &QToolButton::clicked, this, [this] { showPage(_index + 1); });
  connect(_zoomIn, &QToolButton::clicked, this,
          [this] { _canvas->zoomBy(ImagePreviewCanvas::kButtonStep); });
  connect(_zoomOut, &QToolButton::clicked, this,
          [this] { _canvas->zoomBy(1.0 / ImagePreviewCanvas::kButtonStep); });
  // Covers wheel and button zooming alike, so neither has to refresh the buttons itself.
  connect(_canvas, &ImagePreviewCanvas::zoomChanged, this, [this] { _syncControls(); });

  // The list is fixed at construction, so visibility is decided once.
  const bool several = _images.size() > 1;
  _prev->setVisible(several);
  _next->setVisible(several);
  _counter->setVisible(several);
  // No valid page, so the call below isn't taken for a request to show the current one when it
  // asks for page 0.
  _index = -1;
  showPage(index);
}

void ImagePreviewDialog::showPage(int index) {
  if (_images.isEmpty()) return;
  const int next = std::clamp(index, 0, int(_images.size()) - 1);
  // Paging past either end clamps to the current page and stops here, which keeps its zoom and
  // pan.
  if (next == _index) return;
  // Set before the canvas gets its pixmap, because setPixmap emits zoomChanged and _syncControls
  // then reads the index.
  _index = next;
  QPixmap pixmap;
  // Bytes that can't be decoded leave the pixmap null; the canvas then draws its notice and
  // zooming is disabled.
  pixmap.loadFromData(_images.at(_index));
  _canvas->setPixmap(pixmap);
  _counter->setText(QStringLiteral("%1 / %2").arg(_index + 1).arg(_images.size()));
  _syncControls();
}

void ImagePreviewDialog::_syncControls() {
  _prev->setEnabled(_index > 0);
  _next->setEnabled(_index + 1 < _images.size());
  const bool image = !_canvas->pixmap().isNull();
  // Exact comparison works here because zoomTo clamps to these very limits.
  _zoomIn->setEnabled(image && _canvas->zoom() < ImagePreviewCanvas::kMaxZoom);
  _zoomOut->setEnabled(image && _canvas->zoom() > 1.0);
}

void ImagePreviewDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      showPage(_index - 1);
      event->accept();
      return;
    case Qt::Key_Right:
      showPage(_index + 1);
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);  // Esc closes
  }
}

void ImagePreviewDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kBackdrop));
}

QFuture<void> showImagePreview(QWidget* parent, const QList<QByteArray>& images, int index) {
  // An already finished future, so callers can wait the same way when there is nothing to show.
  if (images.isEmpty()) return QtFuture::makeReadyFuture();
  // The top-level window, so the preview covers all of it even when `parent` is a small widget
  // inside.
  QWidget* host = parent ? parent->window() : nullptr;
  auto* dialog = new ImagePreviewDialog(images, index, host);
  if (host) {
    dialog->setGeometry(host->geometry());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dialog->setGeometry(screen->availableGeometry());
  }
  Completer<void> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  // Completes the future also when the dialog is deleted without finishing, for example along with
  // its host. After a normal close both connections can fire, so `done` has to accept a second
  // complete().
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, false);
  return done.future();
}

}  // namespace terrakit
