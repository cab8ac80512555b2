/*
 * Draws the logo image scaled into a square and clipped to rounded corners.
 */
#include "core/widgets/app_logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace terrakit {

AppLogo::AppLogo(double size, double radiusFactor, QWidget* parent)
    : QWidget(parent), _size(size), _radiusFactor(radiusFactor) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

QSize AppLogo::sizeHint() const { return QSize(qCeil(_size), qCeil(_size)); }

void AppLogo::paintEvent(QPaintEvent*) {
  // Loaded at the first paint and shared by all logos, so the file is decoded once.
  static const QPixmap logo(QStringLiteral(":/assets/logo.png"));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, _size, _size);
  QPainterPath clip;
  // The radius grows with the size: 36 × 0.26 gives 9.36 pixels.
  clip.addRoundedRect(box, _size * _radiusFactor, _size * _radiusFactor);
  p.setClipPath(clip);
  p.drawPixmap(box, logo, QRectF(logo.rect()));
}

}  // namespace terrakit
