/*
 * Turns icon descriptions into SVG text and draws that text into pixmaps, QIcons and widgets.
 * appIconSvg is the common step: renderAppIcon and AppIcon::paintEvent both hand its result to a
 * QSvgRenderer, and appQIcon builds on renderAppIcon. Colour and stroke width are put in only at
 * that step, so one description serves every theme and size. The built-in descriptions go through
 * appStrokedIcon, which writes "currentColor" for appIconSvg to replace. At load time their makers
 * are entered in the icon registry.
 */
#include "core/widgets/app_icon.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon_registry.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QVariant>
#include <QtMath>

namespace terrakit {

namespace {

// Maps a camel-case attribute name to its SVG spelling. A name missing from the table comes back
// unchanged, so "d", "cx" and names already hyphenated pass through. A new camel-case attribute
// needs an entry here, or it reaches the document in a spelling SVG does not know.
QString svgAttributeName(const QString& name) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("strokeWidth"), QStringLiteral("stroke-width")},
      {QStringLiteral("strokeLinecap"), QStringLiteral("stroke-linecap")},
      {QStringLiteral("strokeLinejoin"), QStringLiteral("stroke-linejoin")},
      {QStringLiteral("strokeMiterlimit"), QStringLiteral("stroke-miterlimit")},
      {QStringLiteral("strokeDasharray"), QStringLiteral("stroke-dasharray")},
      {QStringLiteral("strokeOpacity"), QStringLiteral("stroke-opacity")},
      {QStringLiteral("fillRule"), QStringLiteral("fill-rule")},
      {QStringLiteral("fillOpacity"), QStringLiteral("fill-opacity")},
      {QStringLiteral("clipRule"), QStringLiteral("clip-rule")},
  };
  return names.value(name, name);
}

// Keeps quotes, ampersands and angle brackets in a value from ending the attribute or breaking the
// XML.
QString escaped(const QString& v) { return v.toHtmlEscaped(); }

const auto& el = appSvgElement;

// The stroke look shared by all built-in icons.
AppIconDescription stroked(AppIconDescription elements) {
  // This width is not what gets drawn: appIconSvg overwrites each stroke-width, so with the
  // default of 1.8 the "1.5" comes out as "1.8".
  return appStrokedIcon(std::move(elements), "1.5");
}

}  // namespace

// Takes the list by value, so the caller's description stays as it was. The built-in elements name
// only geometry and get their whole stroke look here; because a stroke is then named, appIconSvg
// does not add its own fallback stroke to them.
AppIconDescription appStrokedIcon(AppIconDescription elements, const char* strokeWidth) {
  int key = 0;
  for (auto& e : elements) {
    e.attributes.prepend({QStringLiteral("key"), QString::number(key++)});
    e.attributes.append({QStringLiteral("stroke"), QStringLiteral("currentColor")});
    // Without a width the element inherits the one on the svg root that appIconSvg writes.
    if (strokeWidth)
      e.attributes.append({QStringLiteral("strokeWidth"), QString::fromLatin1(strokeWidth)});
    e.attributes.append({QStringLiteral("strokeLinecap"), QStringLiteral("round")});
    e.attributes.append({QStringLiteral("strokeLinejoin"), QStringLiteral("round")});
  }
  return elements;
}

// Writes the document in one pass, keeping elements and attributes in the order of the
// description. A bare path with d "M2 2h8" in opaque #0b63f6 becomes a path with that d, stroke
// "#0b63f6" and round cap and join, its width inherited from the root.
QByteArray appIconSvg(const AppIconDescription& icon, const QColor& color, double strokeWidth) {
  // HexRgb leaves the alpha out, so transparency has to travel in a separate opacity attribute. An
  // alpha of 128 gives 128/255, written as "0.502".
  const QString hex = color.name(QColor::HexRgb);
  const bool translucent = color.alpha() < 255;
  const QString opacity = QString::number(color.alphaF(), 'g', 4);
  const QString width = QString::number(strokeWidth, 'g', 6);
  // The stroke width is also the document's, for elements that do not name one.
  QString out = QStringLiteral(
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                    "viewBox=\"0 0 24 24\" fill=\"none\" stroke-width=\"%1\">")
                    .arg(width);
  // Writes the colour for "stroke" or "fill", with the matching stroke-opacity or fill-opacity
  // only when the colour is translucent.
  const auto paint = [&](const QString& name) {
    QString p = QStringLiteral(" %1=\"%2\"").arg(name, hex);
    if (translucent) p += QStringLiteral(" %1-opacity=\"%2\"").arg(name, opacity);
    return p;
  };
  for (const AppSvgElement& e : icon) {
    // An element whose tag is empty or does not start with a letter is dropped whole, before
    // anything of it is written.
    if (e.tag.isEmpty() || !e.tag.at(0).isLetter()) continue;
    out += QLatin1Char('<') + e.tag;
    // Record what the element names itself, so that the fallback below adds only what is absent
    // and no attribute appears twice through it.
    bool painted = false, capped = false, joined = false;
    for (const auto& [rawName, rawValue] : e.attributes) {
      if (rawName == u"key") continue;
      const QString name = svgAttributeName(rawName);
      QString value = rawValue;
      // The caller's width wins over the description's, which keeps line weight equal across icons
      // written with different widths.
      if (name == u"stroke-width") value = width;
      // Naming either paint is enough, whatever its value: an element with fill "none" and no
      // stroke counts as painted and gets no fallback stroke.
      painted = painted || name == u"stroke" || name == u"fill";
      capped = capped || name == u"stroke-linecap";
      joined = joined || name == u"stroke-linejoin";
      // Only the exact word "currentColor" is replaced. A fixed colour or "none" falls through and
      // is written as given.
      if ((name == u"stroke" || name == u"fill") && value == u"currentColor") {
        out += paint(name);
        continue;
      }
      out += QStringLiteral(" %1=\"").arg(name) + escaped(value) + QLatin1Char('"');
    }
    // An element that names no paint is a line of the icon: without this it would draw
    // nothing at all under the document's "no fill".
    if (!painted) {
      out += paint(QStringLiteral("stroke"));
      if (!capped) out += QStringLiteral(" stroke-linecap=\"round\"");
      if (!joined) out += QStringLiteral(" stroke-linejoin=\"round\"");
    }
    out += QStringLiteral("/>");
  }
  out += QStringLiteral("</svg>");
  return out.toUtf8();
}

QPixmap renderAppIcon(const AppIconDescription& icon, double size, const QColor& color,
                      double strokeWidth, double devicePixelRatio) {
  // Rounded up so that the pixmap is not smaller than the icon, and at least 1 so that a size of
  // zero still gives a valid pixmap. Size 15 at ratio 1.5 is 22.5, hence 23 pixels.
  const int side = qMax(1, qCeil(size * devicePixelRatio));
  QPixmap pm(side, side);
  // A new pixmap holds undefined pixels; the icon leaves most of them untouched.
  pm.fill(Qt::transparent);
  QSvgRenderer renderer(appIconSvg(icon, color, strokeWidth));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, side, side));
  p.end();
  // Set only after painting. With the ratio set earlier, the painter would work in logical units
  // and a box of `side` units would run past the pixmap's edge.
  pm.setDevicePixelRatio(devicePixelRatio);
  return pm;
}

QIcon appQIcon(const AppIconDescription& icon, double size, const QColor& color,
               const QColor& disabledColor) {
  QIcon out;
  // One pixmap for ordinary and one for double-density screens; QIcon picks the fitting one when
  // it draws.
  for (double dpr : {1.0, 2.0}) {
    out.addPixmap(renderAppIcon(icon, size, color, kAppIconStrokeWidth, dpr), QIcon::Normal);
    // When no valid disabled colour is given, no such pixmap is added and Qt derives the disabled
    // look from the normal one.
    if (disabledColor.isValid()) {
      out.addPixmap(renderAppIcon(icon, size, disabledColor, kAppIconStrokeWidth, dpr),
                    QIcon::Disabled);
    }
  }
  return out;
}

AppIcon::AppIcon(AppIconDescription icon, double size, std::optional<QColor> color,
                 double strokeWidth, QWidget* parent)
    : QWidget(parent),
      _icon(std::move(icon)),
      _size(size),
      _color(std::move(color)),
      _strokeWidth(strokeWidth) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The fixed size comes from _size, so setIconSize has to set it again after changing that field.
  setFixedSize(sizeHint());
}

void AppIcon::setIcon(AppIconDescription icon) {
  _icon = std::move(icon);
  update();
}

void AppIcon::setIconSize(double size) {
  _size = size;
  setFixedSize(sizeHint());
  update();
}

void AppIcon::setColor(std::optional<QColor> color) {
  _color = std::move(color);
  update();
}

// Looks the theme up at each call instead of storing a colour, so a repaint is enough after a
// theme change. A colour set by the caller also holds while the widget is disabled.
QColor AppIcon::effectiveColor() const {
  if (_color) return *_color;
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  return isEnabled() ? t.textSecondary : t.textMuted;
}

QSize AppIcon::sizeHint() const { return QSize(qCeil(_size), qCeil(_size)); }

void AppIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer renderer(appIconSvg(_icon, effectiveColor(), _strokeWidth));
  // The widget's side is rounded up to whole pixels while the icon keeps its exact size, centred:
  // 15.5 gives a 16 pixel widget and an offset of 0.25.
  const QRectF box((width() - _size) / 2, (height() - _size) / 2, _size, _size);
  renderer.render(&p, box);
}

void AppIcon::changeEvent(QEvent* event) {
  // Theme changes arrive as palette/style changes; the colour is read at paint time.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::EnabledChange) {
    // The enabled state counts too, since effectiveColor picks another theme colour while
    // disabled.
    update();
  }
  QWidget::changeEvent(event);
}

namespace {

// A glyph icon of the toolkit drawn at the size (colour cannot be changed).
class GlyphIcon : public QWidget {
public:
  GlyphIcon(QIcon icon, double size, QWidget* parent)
      : QWidget(parent), _icon(std::move(icon)), _size(size) {
    setFixedSize(qCeil(size), qCeil(size));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    _icon.paint(&p, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }

private:
  QIcon _icon;
  double _size;
};

}  // namespace

// Compares the stored type exactly and converts nothing, so an empty QVariant or a string ends at
// the information circle. `color` has no effect on a QIcon, which brings its own pixels.
QWidget* appIcon(const QVariant& value, double size, std::optional<QColor> color, QWidget* parent) {
  if (value.metaType() == QMetaType::fromType<AppIconDescription>()) {
    return new AppIcon(value.value<AppIconDescription>(), size, color, kAppIconStrokeWidth, parent);
  }
  if (value.metaType() == QMetaType::fromType<QIcon>()) {
    return new GlyphIcon(value.value<QIcon>(), size, parent);
  }
  return new AppIcon(AppIcons::infoCircle(), size, color, kAppIconStrokeWidth, parent);
}

namespace AppIcons {

using A = QPair<QString, QString>;

// The path "M12 7.6v.01" is a line of almost no length: its round caps turn it into a dot as wide
// as the stroke. The warning and alert icons make their dots the same way.
AppIconDescription infoCircle() {
  return stroked({el("circle", {A("cx", "12"), A("cy", "12"), A("r", "9.5")}),
                  el("path", {A("d", "M12 11v5.5")}), el("path", {A("d", "M12 7.6v.01")})});
}

AppIconDescription checkCircle() {
  return stroked({el("circle", {A("cx", "12"), A("cy", "12"), A("r", "9.5")}),
                  el("path", {A("d", "M7.8 12.3l2.9 2.9 5.6-5.8")})});
}

// The second coordinate pair after M is an implied line, so the outline runs from the apex (12,
// 3.2) to (21.6, 20), across to x 2.4, and Z closes it.
AppIconDescription warningTriangle() {
  return stroked({el("path", {A("d", "M12 3.2 21.6 20H2.4Z")}), el("path", {A("d", "M12 9.5v4.6")}),
                  el("path", {A("d", "M12 17.2v.01")})});
}

AppIconDescription alertCircle() {
  return stroked({el("circle", {A("cx", "12"), A("cy", "12"), A("r", "9.5")}),
                  el("path", {A("d", "M12 7.2v6")}), el("path", {A("d", "M12 16.6v.01")})});
}

// The arc runs clockwise the long way round, from (19.5, 12) to (17.3, 6.7), leaving the gap at
// the upper right where the arrow head's corner sits at (19.6, 8.2).
AppIconDescription refresh() {
  return stroked({el("path", {A("d", "M19.5 12a7.5 7.5 0 1 1-2.2-5.3")}),
                  el("path", {A("d", "M19.6 3.8v4.4h-4.4")})});
}

AppIconDescription close() {
  return stroked(
      {el("path", {A("d", "M6.5 6.5l11 11")}), el("path", {A("d", "M17.5 6.5l-11 11")})});
}

}  // namespace AppIcons

// Text is read as Latin-1, and the attribute order given here is the order appIconSvg writes.
AppSvgElement appSvgElement(const char* tag,
                            std::initializer_list<QPair<QString, QString>> attributes) {
  AppSvgElement e;
  e.tag = QString::fromLatin1(tag);
  e.attributes = attributes;
  return e;
}

AppSvgElement appSvgPath(const char* d) {
  return appSvgElement("path", {{QStringLiteral("d"), QString::fromLatin1(d)}});
}

AppSvgElement appSvgCircle(const char* cx, const char* cy, const char* r) {
  return appSvgElement("circle", {{QStringLiteral("cx"), QString::fromLatin1(cx)},
                                  {QStringLiteral("cy"), QString::fromLatin1(cy)},
                                  {QStringLiteral("r"), QString::fromLatin1(r)}});
}

// Only rx is given; SVG then uses the same radius for ry.
AppSvgElement appSvgRect(const char* x, const char* y, const char* width, const char* height,
                         const char* rx) {
  return appSvgElement("rect", {{QStringLiteral("x"), QString::fromLatin1(x)},
                                {QStringLiteral("y"), QString::fromLatin1(y)},
                                {QStringLiteral("width"), QString::fromLatin1(width)},
                                {QStringLiteral("height"), QString::fromLatin1(height)},
                                {QStringLiteral("rx"), QString::fromLatin1(rx)}});
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Only the makers' addresses are stored here; no icon is built at load time. A new function in
// AppIcons needs its own line, or registeredAppIcons will not return it.
const AppIconRegistration kRegisteredIcons("app_icon",
                                           {{"AppIcons::infoCircle", &AppIcons::infoCircle},
                                            {"AppIcons::checkCircle", &AppIcons::checkCircle},
                                            {"AppIcons::warningTriangle",
                                             &AppIcons::warningTriangle},
                                            {"AppIcons::alertCircle", &AppIcons::alertCircle},
                                            {"AppIcons::refresh", &AppIcons::refresh},
                                            {"AppIcons::close", &AppIcons::close}});
}  // namespace

}  // namespace terrakit
