#pragma once
// Opening data sets as the map's own code asks for it (a contour run puts its result on the
// map). The opening step of the open room answers it; the hub hands it to the code below.
#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

class LayerOpener {
public:
  virtual ~LayerOpener() = default;

  // Reads one layer of a vector data set on a background worker and puts it on top of the
  // map, named `name` when given; true when it was added.
  virtual QFuture<bool> openVectorLayer(const QString& path, int layerIndex,
                                        std::optional<QString> name) = 0;
};

}  // namespace terrakit
