#pragma once
// Vector layers for the attribute-table tests (records loaded or read later by feature id) and
// a reader of records by feature id whose answers the test releases.
#include "core/typed_arrays.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <vector>

namespace terrakit::test {

// `n` features with the fields "名称" and "code"; feature i's box is [i, i] … [i + 1, i + 1]
// (Mercator). With `loaded` the records are in memory ("小班<i>", "<i × 10>"); with `lazy` the
// layer has a source path and the feature ids 1000 + i.
inline std::shared_ptr<MapLayer> makeTableLayer(const QString& id, int n, bool loaded,
                                                bool lazy = false) {
  auto data = std::make_shared<LayerData>();
  data->featureCount = n;
  data->geometryType = QStringLiteral("Polygon");
  data->fieldNames = {QStringLiteral("名称"), QStringLiteral("code")};
  for (int i = 0; i < n; ++i) {
    data->featureBboxes << float(i) << float(i) << float(i + 1) << float(i + 1);
    if (loaded) {
      data->attrs << AttrMap{{QStringLiteral("名称"), QStringLiteral("小班%1").arg(i)},
                             {QStringLiteral("code"), QString::number(i * 10)}};
    }
    if (lazy) data->srcFid << qint64(1000 + i);
  }
  auto layer = std::make_shared<MapLayer>(id, QStringLiteral("图层") + id, QColor(Qt::red), data);
  if (lazy) layer->sourcePath = QStringLiteral("/data/") + id + QStringLiteral(".shp");
  return layer;
}

// Records as the source would answer them: "名称" = "源<fid>".
struct FakeAttrReader {
  struct Call {
    QString path;
    Int64Array fids;
    int layerIndex = 0;
    std::shared_ptr<QPromise<QList<AttrMap>>> promise;
  };
  std::vector<Call> calls;
  bool answerAtOnce = false;
  bool fail = false;

  QFuture<QList<AttrMap>> operator()(const QString& path, const Int64Array& fids, int layerIndex) {
    auto promise = std::make_shared<QPromise<QList<AttrMap>>>();
    promise->start();
    calls.push_back({path, fids, layerIndex, promise});
    if (answerAtOnce) answer(calls.size() - 1);
    return promise->future();
  }

  static QList<AttrMap> recordsFor(const Int64Array& fids) {
    QList<AttrMap> out;
    for (qint64 fid : fids)
      out << AttrMap{{QStringLiteral("名称"), QStringLiteral("源%1").arg(fid)}};
    return out;
  }

  void answer(size_t k) {
    Call& c = calls[k];
    if (fail) {
      c.promise->setException(std::make_exception_ptr(std::runtime_error("read failed")));
    } else {
      c.promise->addResult(recordsFor(c.fids));
    }
    c.promise->finish();
  }
};

}  // namespace terrakit::test
