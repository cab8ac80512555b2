#include "core/mivo/topology_ops.h"

#include <QtConcurrent/QtConcurrent>

#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"

namespace terrakit {

QFuture<QString> detectGapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                 const Uint32Array& featureRingOffsets, double toleranceDeg) {
  return QtConcurrent::run([xy, ringCounts, featureRingOffsets, toleranceDeg] {
    return MivoNative::instance().detectGapsF64(xy, ringCounts, featureRingOffsets, toleranceDeg);
  });
}

QFuture<QString> detectOverlapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                     const Uint32Array& featureRingOffsets) {
  return QtConcurrent::run([xy, ringCounts, featureRingOffsets] {
    return MivoNative::instance().detectOverlapsF64(xy, ringCounts, featureRingOffsets);
  });
}

QFuture<QString> detectSpikesAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets, double angleDeg,
                                   double minLengthM) {
  return QtConcurrent::run([xy, ringCounts, featureRingOffsets, angleDeg, minLengthM] {
    return MivoNative::instance().detectSpikesF64(xy, ringCounts, featureRingOffsets, angleDeg,
                                                  minLengthM);
  });
}

QFuture<QString> detectKinksAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                  const Uint32Array& featureRingOffsets) {
  return QtConcurrent::run([xy, ringCounts, featureRingOffsets] {
    return MivoNative::instance().detectKinksF64(xy, ringCounts, featureRingOffsets);
  });
}

QFuture<QString> fixGapsAsync(const QString& featureCollection, const QString& optionsJson) {
  return QtConcurrent::run([featureCollection, optionsJson] {
    return checkedRepairReply(
        MivoNative::instance().fixGapsGeoJson(featureCollection, optionsJson));
  });
}

QFuture<QString> fixSpikesAsync(const QString& featureCollection, const QString& optionsJson) {
  return QtConcurrent::run([featureCollection, optionsJson] {
    return checkedRepairReply(
        MivoNative::instance().fixSpikesGeoJson(featureCollection, optionsJson));
  });
}

QFuture<QString> fixKinksAsync(const QString& featureCollection, const QString& optionsJson) {
  return QtConcurrent::run([featureCollection, optionsJson] {
    return checkedRepairReply(
        MivoNative::instance().fixKinksGeoJson(featureCollection, optionsJson));
  });
}

QFuture<QString> fixOverlapsAsync(const QString& featureCollection) {
  return QtConcurrent::run([featureCollection] {
    return checkedRepairReply(MivoNative::instance().fixOverlapsGeoJson(featureCollection));
  });
}

QString checkedRepairReply(const QString& reply) {
  const Json doc = Json::parse(reply.toStdString(), nullptr, false);
  if (doc.is_discarded()) throw MivoError(QStringLiteral("修复结果不是有效的 JSON"));
  if (doc.is_object()) {
    auto features = doc.find("features");
    if (features != doc.end() && features->is_array()) return reply;
    auto error = doc.find("error");
    if (error != doc.end() && error->is_string() && !error->get<std::string>().empty())
      throw MivoError(QString::fromStdString(error->get<std::string>()));
  }
  // Taken as a layer this would empty it while reporting success.
  throw MivoError(QStringLiteral("修复结果缺少要素列表"));
}

}  // namespace terrakit
