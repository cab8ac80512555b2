#include "core/widgets/app_drop_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace terrakit {

namespace {

// One box blur of `radius` along `count` values `stride` apart, the outside counted as clear.
void boxBlurLine(uchar* first, int count, qsizetype stride, int radius, std::vector<int>& prefix) {
  prefix.assign(size_t(count) + 1, 0);
  for (int i = 0; i < count; ++i) prefix[size_t(i) + 1] = prefix[size_t(i)] + first[i * stride];
  const int window = 2 * radius + 1;
  for (int i = 0; i < count; ++i) {
    const int sum =
        prefix[size_t(std::min(count, i + radius + 1))] - prefix[size_t(std::max(0, i - radius))];
    first[i * stride] = uchar((sum + window / 2) / window);
  }
}

// Three box blurs along the rows and then the columns: close to a Gaussian of about
// 3·`radius` reach.
void blurAlpha(QImage& alpha, int radius) {
  if (radius <= 0) return;
  std::vector<int> prefix;
  const qsizetype line = alpha.bytesPerLine();
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < alpha.height(); ++y)
      boxBlurLine(alpha.scanLine(y), alpha.width(), 1, radius, prefix);
    for (int x = 0; x < alpha.width(); ++x)
      boxBlurLine(alpha.bits() + x, alpha.height(), line, radius, prefix);
  }
}

}  // namespace

AppDropShadow::AppDropShadow(QWidget* target) : QWidget(target->parentWidget()), _target(target) {
  setObjectName(QStringLiteral("appDropShadow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  target->installEventFilter(this);
  parentWidget()->installEventFilter(this);  // its size clips the shadow
  connect(target, &QObject::destroyed, this, [this] {
    _target = nullptr;
    deleteLater();
  });
  follow();
}

void AppDropShadow::setLook(const AppShadowLook& look) {
  if (look == _look) return;
  _look = look;
  _image = QPixmap();
  follow();
  update();
}

int AppDropShadow::margin() const { return int(std::ceil(_look.blurRadius)) + 1; }

void AppDropShadow::follow() {
  if (!_target) return;
  if (!_target->parentWidget()) {  // a window of its own: no parent to draw the shadow on
    hide();
    return;
  }
  if (parentWidget() != _target->parentWidget()) {
    parentWidget()->removeEventFilter(this);
    setParent(_target->parentWidget());
    parentWidget()->installEventFilter(this);
  }
  const int m = margin();
  const QPoint shift = _look.offset.toPoint();
  // The whole shadow; the widget holds the part of it inside the parent, which would clip the
  // rest anyway.
  _whole = _target->geometry().adjusted(-m, -m, m, m).translated(shift);
  setGeometry(_whole.intersected(parentWidget()->rect()));
  const bool shown = _target->isVisibleTo(parentWidget()) && _look.color.alpha() > 0;
  if (shown) stackUnder(_target);
  setVisible(shown);
}

bool AppDropShadow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
  if (watched == _target) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ParentChange:
      case QEvent::ZOrderChange:
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AppDropShadow::paintEvent(QPaintEvent*) {
  if (!_target) return;
  const double ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(_whole.size()) * ratio).toSize();
  if (_image.size() != pixels || _image.devicePixelRatio() != ratio) {
    // The outline filled, blurred and coloured: once per size and look.
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
      QPainter p(&alpha);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(ratio, ratio);
      const int m = margin();
      QPainterPath outline;
      outline.addRoundedRect(QRectF(m, m, _whole.width() - 2 * m, _whole.height() - 2 * m),
                             _look.cornerRadius, _look.cornerRadius);
      p.fillPath(outline, Qt::black);
    }
    blurAlpha(alpha, int(std::lround(_look.blurRadius * ratio / 3.0)));
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(_look.color);
    {
      QPainter p(&shadow);
      p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      p.drawImage(0, 0, alpha);
    }
    _image = QPixmap::fromImage(shadow);
    _image.setDevicePixelRatio(ratio);
    ++_imagesMade;
  }
  QPainter p(this);
  p.drawPixmap(_whole.topLeft() - pos(), _image);
}

}  // namespace terrakit
