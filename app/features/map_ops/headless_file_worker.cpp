#include "features/map_ops/headless_file_worker.h"

#include "core/error.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/compact_geojson.h"
#include "features/map_ops/layer_sql_arrays.h"

#include <QHash>

namespace terrakit {

namespace {

constexpr int kTargetEpsg = 4326;
constexpr quint64 kAttributeLimit = 2'000'000;

Json failure(const QString& text) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = toStd(text);
  return r;
}

// The table the collection's GeoJSON text would give, as the engine takes it without the text:
// the reader's longitude/latitude arrays and one text column per property, in the order the
// writer puts the properties (the layer's fields first, then the rest of each record) and the
// features first name them.
MivoNative::SqlTableArrays tableArrays(const CompactVector& cv) {
  MivoNative::SqlTableArrays out;
  out.lngLat = cv.xy;
  out.ringCounts = cv.ringCounts;
  out.ringHoles = cv.ringHoles;
  out.featureRingOffsets = cv.featureRingOffsets;
  out.geometryKind = cv.geometryType == u"Point" ? 0 : cv.geometryType == u"Polyline" ? 1 : 2;
  out.columns = sqlTextColumns(
      cv.featureCount, [&](int i) { return i < cv.attrs.size() ? &cv.attrs[i] : nullptr; },
      cv.fieldNames);
  return out;
}

}  // namespace

void registerFileWorker(const AgentWorkerChannel& send, const HeadlessFileJob& job,
                        const HeadlessTableRegistrar& registrar) {
  try {
    const AgentCancellationToken& token = send.token();
    MivoNative& engine = MivoNative::instance();
    AgentWorkerEngineScope cancel(engine, token);
    const CompactVector cv =
        engine.loadVectorCompact(job.path, job.layerIndex, kTargetEpsg, kAttributeLimit);
    token.throwIfCancellationRequested();
    const int count = cv.featureCount;
    if (count > kHeadlessMaxFeatures) {
      send.result(failure(QStringLiteral("要素数 ") + QString::number(count) +
                          QStringLiteral(" 超过查询上限 ") + QString::number(kHeadlessMaxFeatures) +
                          QStringLiteral("，请先用 GDAL 工具裁剪/筛选后再注册。")));
      return;
    }
    send.progress(QStringLiteral("读取完成：") + QString::number(count) +
                  QStringLiteral(" 个要素，正在建表与空间索引…"));
    const auto assembled = [&](int done, int total) {
      token.throwIfCancellationRequested();
      send.progress(QStringLiteral("已组装 ") + QString::number(done) + QStringLiteral(" / ") +
                    QString::number(total) + QStringLiteral(" 个要素…"));
    };
    // The table is handed over as the layer's arrays where the engine takes them: the same
    // table as from the collection's GeoJSON text, without writing and parsing that text.
    std::function<int()> registerTable;
    MivoNative::SqlTableArrays arrays;
    if (engine.usesArrayEntry("mivo_sql_register_arrays")) {
      arrays = tableArrays(cv);
      assembled(count, count);
      registerTable = [&] { return engine.sqlRegisterArrays(job.physicalTable, arrays); };
    } else {
      const QByteArray fc = compactToGeoJsonUtf8(cv, assembled);
      registerTable = [&, fc] { return engine.sqlRegister(job.physicalTable, fc); };
    }
    token.throwIfCancellationRequested();
    const int status = runUninterruptibleWorkerPhase(
        send, [&] { return registrar ? registrar(registerTable) : registerTable(); });

    Json columns = Json::array();
    columns.push_back("ogc_fid");
    for (const QString& name : cv.fieldNames) columns.push_back(toStd(name));
    columns.push_back("geom");
    Json r = Json::object();
    r["ok"] = status == 0;
    r["feature_count"] = count;
    r["geometry_type"] = toStd(cv.geometryType);
    r["columns"] = std::move(columns);
    r["truncated"] = cv.truncated;
    if (status != 0) r["error"] = "注册为查询表失败。";
    send.result(std::move(r));
  } catch (...) {
    send.result(failure(errorText(std::current_exception())));
  }
}

void installHeadlessFileWorker() {
  HeadlessSourceNamespace::installFileWorker(
      [](const AgentWorkerChannel& send, const HeadlessFileJob& job) {
        registerFileWorker(send, job);
      });
}

}  // namespace terrakit
