#pragma once
// The markers over the map: one element per marker (its symbol, which takes taps and drags)
// and its label (which lets the pointer through), laid out from the markers' positions on
// screen. Later markers lie on top. The elements are kept per marker id across updates, so a
// drag survives the rebuilds it causes.
#include "features/map/markers/map_marker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

class MarkerPictureCache;

class MarkerOverlay : public QObject {
  Q_OBJECT
public:
  // Markers farther than this outside the viewport are not drawn.
  static constexpr double kCullMargin = 80;

  struct Params {
    QList<MapMarker> markers;
    std::function<QPointF(double lng, double lat)> toScreen;
    QSizeF viewportSize;
    std::optional<QString> selectedId;
    std::function<void(const QString& id)> onTap;
    std::function<void(const QString& id, QPointF delta)> onDrag;
  };

  // The elements are children of `host`, kept under `keepBelow` when it is given.
  explicit MarkerOverlay(QWidget* host, MarkerPictureCache* cache = nullptr);
  ~MarkerOverlay() override;

  void update(Params params);
  const Params& params() const { return _params; }

  // The symbol element of a marker, when drawn.
  QWidget* elementFor(const QString& id) const;
  QWidget* labelFor(const QString& id) const;
  // Ids of the drawn markers, bottom to top.
  QStringList drawnIds() const;
  // Elements are stacked below this widget (the map's own controls).
  void setKeepBelow(QWidget* widget) { _keepBelow = widget; }

private:
  void layout();

  QPointer<QWidget> _host;
  QPointer<QWidget> _keepBelow;
  MarkerPictureCache* _cache;
  Params _params;
  QHash<QString, QPointer<QWidget>> _elements;
  QHash<QString, QPointer<QWidget>> _labels;
  QStringList _order;
};

}  // namespace terrakit
