/*
 * Hands blocking engine reads to a shared work pool and returns futures, so the calling thread
 * never waits for the data source. A separate helper turns a read by feature id into a lookup
 * table.
 */
#include "features/layers/layer_source_reads.h"

#include "core/async/parallel.h"

#include <QtConcurrent/QtConcurrent>

namespace terrakit {

QFuture<QList<LayerMeta>> listLayersAsync(const QString& path) {
  return QtConcurrent::run(&workPool(), [path] { return MivoNative::instance().listLayers(path); });
}

QFuture<QList<AttrMap>> loadAttrsByFidAsync(const QString& path, const Int64Array& fids,
                                            int layerIndex) {
  // The arguments are captured by value because the caller may have returned before the worker
  // starts.
  return QtConcurrent::run(&workPool(), [path, fids, layerIndex] {
    return MivoNative::instance().loadAttrsByFid(path, fids, layerIndex);
  });
}

QFuture<QMap<QString, QStringList>> loadFieldColumnsAsync(const QString& path,
                                                          const QStringList& fields,
                                                          int layerIndex) {
  return QtConcurrent::run(&workPool(), [path, fields, layerIndex] {
    return MivoNative::instance().loadFieldColumns(path, fields, layerIndex);
  });
}

QHash<qint64, AttrMap> attrsKeyedByFid(const Int64Array& fids, const QList<AttrMap>& maps) {
  if (fids.size() != maps.size())
    throw MivoError(QStringLiteral("属性与要素编号数量不一致（%1 个编号，%2 条属性）")
                        .arg(fids.size())
                        .arg(maps.size()));
  QHash<qint64, AttrMap> out;
  out.reserve(fids.size());
  // A repeated id keeps the map that comes last, since insert replaces the earlier value; the
  // result can therefore hold fewer entries than the lists.
  for (qsizetype i = 0; i < fids.size(); ++i) out.insert(fids[i], maps[i]);
  return out;
}

}  // namespace terrakit
