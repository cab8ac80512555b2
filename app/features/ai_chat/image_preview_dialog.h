#pragma once
// The full-window preview of the chat's images (pending ones and those in messages): one image
// a page, fitted inside the window, zoomed up to 5× with the wheel or the buttons and dragged
// while zoomed; the previous/next buttons and the arrow keys page, Esc or the cross closes.
#include <QByteArray>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QLabel;
class QToolButton;

namespace terrakit {

// One image centred in the widget at its fitted size times the user's zoom, moved by the pan.
class ImagePreviewCanvas : public QWidget {
  Q_OBJECT
public:
  static constexpr double kMaxZoom = 5.0;
  static constexpr double kWheelStep = 1.25;  // per wheel notch
  static constexpr double kButtonStep = 1.5;  // per click of a zoom button

  explicit ImagePreviewCanvas(QWidget* parent = nullptr);

  // Shows `pixmap` (null: the image could not be read) fitted, unzoomed and centred.
  void setPixmap(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return _pixmap; }

  // 1 when fitted, up to kMaxZoom.
  double zoom() const { return _zoom; }
  // Zooms to `zoom` (clamped to 1..kMaxZoom) keeping the image point under `anchor` in place.
  void zoomTo(double zoom, QPointF anchor);
  // Zooms by `factor` about the widget's centre.
  void zoomBy(double factor);
  // Where the image is drawn, in widget coordinates.
  QRectF imageRect() const;
  // The scale that fits the image inside the widget; a small image keeps its own size.
  double fitScale() const;

signals:
  void zoomChanged(double zoom);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QSizeF _shownSize() const;
  void _clampPan();
  void _updateCursor();

  QPixmap _pixmap;
  double _zoom = 1.0;
  QPointF _pan;  // the image centre's offset from the widget centre
  bool _dragging = false;
  QPointF _dragLast;
};

class ImagePreviewDialog : public QDialog {
  Q_OBJECT
public:
  ImagePreviewDialog(const QList<QByteArray>& images, int index, QWidget* parent = nullptr);

  int index() const { return _index; }
  int count() const { return int(_images.size()); }
  // Shows image `index` (clamped), fitted and unzoomed.
  void showPage(int index);

  ImagePreviewCanvas* canvas() const { return _canvas; }
  QToolButton* previousButton() const { return _prev; }
  QToolButton* nextButton() const { return _next; }
  QToolButton* zoomInButton() const { return _zoomIn; }
  QToolButton* zoomOutButton() const { return _zoomOut; }
  QToolButton* closeButton() const { return _close; }
  QLabel* counter() const { return _counter; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void _syncControls();

  QList<QByteArray> _images;
  int _index = 0;
  ImagePreviewCanvas* _canvas = nullptr;
  QToolButton* _prev = nullptr;
  QToolButton* _next = nullptr;
  QToolButton* _zoomIn = nullptr;
  QToolButton* _zoomOut = nullptr;
  QToolButton* _close = nullptr;
  QLabel* _counter = nullptr;
};

// Opens the preview of `images` at `index` over `parent`'s window; completes when it is closed.
QFuture<void> showImagePreview(QWidget* parent, const QList<QByteArray>& images, int index);

}  // namespace terrakit
