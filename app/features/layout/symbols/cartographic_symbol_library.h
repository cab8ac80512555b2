#pragma once
// The catalogue of cartographic symbols a print legend can show: 29 fixed definitions of
// topographic, forestry and land-use symbols, each with its code, names and drawing routine.
// The catalogue is constant data; the routines live in topographic_symbols and
// forestry_symbols.
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace terrakit {

// In catalogue order.
enum class PrintLegendSymbolKind {
  governmentResident,
  townshipResident,
  village,
  enterprise,
  railwayStation,
  expressway,
  nationalRoad,
  provincialRoad,
  countyRoad,
  ruralRoad,
  provinceBoundary,
  cityBoundary,
  countyBoundary,
  townshipBoundary,
  riverReservoir,
  saltField,
  harborRoute,
  mountainPeak,
  historicSite,
  scenicSpot,
  forestLand,
  shrubLand,
  youngForest,
  nursery,
  ecologicalForest,
  cultivatedLand,
  gardenLand,
  grassLand,
  constructionLand,
};
inline constexpr int kPrintLegendSymbolKindCount = 29;

// "village" for `village`; a value outside the enum gives its number.
QString printLegendSymbolKindName(PrintLegendSymbolKind kind);
// The text form used in messages: "PrintLegendSymbolKind." followed by the name.
QString printLegendSymbolKindText(PrintLegendSymbolKind kind);

enum class CartographicSymbolCategory { topographic, forestry, landUse };

// What kind of map feature a symbol (or a legend swatch taken from a layer) stands for.
enum class CartographicGeometryKind { point, line, polygon, mixed };

// Draws a symbol into a box given in the legend's units. It neither clips nor fills the box;
// the drawing uses fixed offsets and may reach beyond the box.
using CartographicSymbolPainter = void (*)(QPainter& canvas, const QRectF& box);

struct CartographicSymbolDefinition {
  PrintLegendSymbolKind kind;
  QString code;
  QString name;
  CartographicSymbolCategory category;
  CartographicGeometryKind geometryKind;
  QString legendLabel;  // what a legend row prints for the symbol
  CartographicSymbolPainter painter = nullptr;
};

class CartographicSymbolLibrary {
public:
  // The catalogue of the program: all 29 symbols in catalogue order.
  static const CartographicSymbolLibrary& instance();

  // A library over the given definitions (the catalogue passes its own list).
  explicit CartographicSymbolLibrary(QList<CartographicSymbolDefinition> definitions);

  const QList<CartographicSymbolDefinition>& definitions() const { return _definitions; }

  // The first definition of `kind`, or null.
  const CartographicSymbolDefinition* byKind(PrintLegendSymbolKind kind) const;
  // The definition of `kind`; throws a state Error "未注册的制图符号：" plus the kind's text
  // form when there is none.
  const CartographicSymbolDefinition& requireByKind(PrintLegendSymbolKind kind) const;
  // The definitions of `category`, in catalogue order.
  QList<CartographicSymbolDefinition> byCategory(CartographicSymbolCategory category) const;

private:
  QList<CartographicSymbolDefinition> _definitions;
};

}  // namespace terrakit
