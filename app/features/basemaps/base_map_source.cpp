#include "features/basemaps/base_map_source.h"

#include <atomic>

namespace terrakit {

QString BaseMapSource::newId() {
  static std::atomic<quint64> next{1};
  return QStringLiteral("tile:") + QString::number(next.fetch_add(1));
}

}  // namespace terrakit
