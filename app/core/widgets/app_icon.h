#pragma once
// Line icons drawn from data: an icon description is a list of SVG elements on a 24 × 24 grid
// with "currentColor" strokes. AppIcon turns one into an SVG document in the wanted colour and
// stroke width and draws it with QtSvg. The shared descriptions used by toasts, banners and
// dialogs live in AppIcons; screens keep their own descriptions beside their code.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

namespace terrakit {

struct AppSvgElement {
  QString tag;  // "path", "circle", "rect", "line", "polyline", ...
  // Attribute names as written in the description ("d", "cx", "strokeWidth", "key", ...).
  QList<QPair<QString, QString>> attributes;
};

using AppIconDescription = QList<AppSvgElement>;

// One element of a description, and a path element with the given "d".
AppSvgElement appSvgElement(const char* tag,
                            std::initializer_list<QPair<QString, QString>> attributes);
AppSvgElement appSvgPath(const char* d);
// A circle and a rounded rectangle, their attributes as written in the description.
AppSvgElement appSvgCircle(const char* cx, const char* cy, const char* r);
AppSvgElement appSvgRect(const char* x, const char* y, const char* width, const char* height,
                         const char* rx);
// `elements` with keys in order and round "currentColor" strokes, of `strokeWidth` when given.
AppIconDescription appStrokedIcon(AppIconDescription elements, const char* strokeWidth = nullptr);

// The stroke width of every icon the workbench creates.
inline constexpr double kAppIconStrokeWidth = 1.8;

// The SVG document of `icon`: 24 × 24, no fill by default, "key" left out, "currentColor"
// replaced by `color` (with an opacity when translucent), every stroke width set to
// `strokeWidth`, camel-case attribute names in their SVG spelling.
QByteArray appIconSvg(const AppIconDescription& icon, const QColor& color,
                      double strokeWidth = kAppIconStrokeWidth);
// The icon drawn at `size` logical pixels for a screen of `devicePixelRatio`.
QPixmap renderAppIcon(const AppIconDescription& icon, double size, const QColor& color,
                      double strokeWidth = kAppIconStrokeWidth, double devicePixelRatio = 1.0);
// A QIcon for buttons and actions (normal and disabled looks).
QIcon appQIcon(const AppIconDescription& icon, double size, const QColor& color,
               const QColor& disabledColor = QColor());

class AppIcon : public QWidget {
  Q_OBJECT
public:
  AppIcon(AppIconDescription icon, double size, std::optional<QColor> color = std::nullopt,
          double strokeWidth = kAppIconStrokeWidth, QWidget* parent = nullptr);

  void setIcon(AppIconDescription icon);
  void setIconSize(double size);
  // Without a colour the icon takes the theme's icon colour (`textSecondary`), and
  // `textMuted` while disabled.
  void setColor(std::optional<QColor> color);
  const AppIconDescription& icon() const { return _icon; }
  double iconSize() const { return _size; }
  double strokeWidth() const { return _strokeWidth; }
  QColor effectiveColor() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  AppIconDescription _icon;
  double _size;
  std::optional<QColor> _color;
  double _strokeWidth;
};

// An icon widget from whatever the caller holds: an AppIconDescription, a QIcon (drawn at the
// size) or anything else, which gives the information-circle icon.
QWidget* appIcon(const QVariant& value, double size, std::optional<QColor> color = std::nullopt,
                 QWidget* parent = nullptr);

// Shared descriptions.
namespace AppIcons {
AppIconDescription infoCircle();       // information sign in a circle
AppIconDescription checkCircle();      // tick in a circle
AppIconDescription warningTriangle();  // exclamation sign in a triangle
AppIconDescription alertCircle();      // exclamation sign in a circle
AppIconDescription refresh();          // circular refresh arrow
AppIconDescription close();            // a cross
}  // namespace AppIcons

}  // namespace terrakit

Q_DECLARE_METATYPE(terrakit::AppIconDescription)
