#pragma once
// One placement pass over the labelled layers: which features get a label in the current
// view and where it sits. Greedy: upper layers first, larger features first, and for each
// feature the first of nine positions around its anchor that is still free on a screen-space
// collision grid. Laid-out texts are cached across passes. UI thread only.
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "features/labels/label_paragraph.h"
#include "features/layers/label_style.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

class MapLayer;

// One laid-out label text.
struct LabelParaEntry {
  std::shared_ptr<const LabelParagraph> text;
  std::shared_ptr<const LabelParagraph> halo;  // none without a halo
  QSizeF size;
};

// One label of a pass. The anchor is in map coordinates and the offset in screen pixels, so a
// label follows its feature when the view moves between passes.
struct PlacedLabel {
  double x = 0;  // anchor, unit-sphere Mercator
  double y = 0;
  std::shared_ptr<const LabelParagraph> text;
  std::shared_ptr<const LabelParagraph> halo;
  QSizeF size;
  LabelStyle style;
  QPointF offset;  // from the anchor's screen point to the label's centre
};

// Screen rectangles registered in 64-pixel cells.
class LabelCollisionGrid {
public:
  static constexpr double kCell = 64;
  void add(const QRectF& r);
  // True when `r` overlaps a stored rectangle; rectangles that only touch do not collide.
  bool collides(const QRectF& r) const;
  static quint32 cellKey(int ix, int iy) {
    return (quint32(quint16(ix)) << 16) | quint32(quint16(iy));
  }

private:
  QHash<quint32, QList<QRectF>> _cells;
};

class LabelSelector {
public:
  static constexpr int kCacheLimit = 2000;

  // `layers` are in drawing priority order (top layer first); `scale` is logical pixels per
  // Mercator unit. Polygon anchors found outside their feature are moved inside and written
  // back into the layer's anchors. `shown`, when given, says whether feature j of a layer is
  // on the map at all (one deleted in an edit session is not).
  QList<PlacedLabel> select(const MapViewport& view, const QList<std::shared_ptr<MapLayer>>& layers,
                            const std::function<bool(const MapLayer&, int)>& shown = {});

  // Centred, above, below, right, left, then the four diagonals; neighbouring positions
  // leave 4 pixels between the padded boxes.
  static std::array<QPointF, 9> _candidateOffsets(QSizeF textSize);
  // The laid-out text for (text, style), from the cache when it is there.
  const LabelParaEntry& _paragraph(const QString& text, const LabelStyle& style);

  int cacheSize() const { return int(_cache.size()); }

private:
  QHash<QString, LabelParaEntry> _cache;
};

}  // namespace terrakit
