// Dissolve: adjacent or intersecting polygons merged, all together or group by group.
#include <QHash>

#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// The group key of a feature: the text form of its field value; "" when the properties are
// null, lack the field or hold null there.
QString groupKey(const Json& feature, const std::string& field) {
  if (!feature.is_object()) throw MivoError(QStringLiteral("要素不是 JSON 对象"));
  const auto props = feature.find("properties");
  if (props == feature.end() || !props->is_object()) return {};
  const auto value = props->find(field);
  if (value == props->end() || value->is_null()) return {};
  return mivoValueText(*value);
}

}  // namespace

namespace geom_ops {

QString _dissolveGeoJson(const QString& collection, const std::optional<QString>& field) {
  {
    if (!field || field->isEmpty()) {
      return explainingBadPositions(
          {&collection}, [&] { return MivoNative::instance().mergePolygonsGeoJson(collection); });
    }
    const Json features = featuresOf(decodeCollection(collection));
    const std::string name = field->toStdString();
    MivoNative::instance();

    // Groups in the order their keys first appear, members in input order.
    std::vector<QString> keys;
    std::vector<std::vector<size_t>> members;
    QHash<QString, size_t> slot;
    for (size_t i = 0; i < features.size(); ++i) {
      const QString key = groupKey(features[i], name);
      auto it = slot.constFind(key);
      if (it == slot.cend()) {
        it = slot.insert(key, keys.size());
        keys.push_back(key);
        members.emplace_back();
      }
      members[it.value()].push_back(i);
    }

    std::vector<Json> merged(keys.size());
    forEachIndexChunked(qsizetype(keys.size()), [&](qsizetype g, MivoNative& tm) {
      Json group = Json::array();
      for (size_t i : members[size_t(g)]) group.push_back(features[i]);
      // A group that cannot be merged fails the call: leaving it out would hand back a
      // "successful" dissolve that silently lost those polygons.
      QString text;
      try {
        text = tm.mergePolygonsGeoJson(collectionText(std::move(group)));
      } catch (const MivoError& e) {
        throw MivoError(QStringLiteral("融合分组“%1”失败：%2").arg(keys[size_t(g)], e.message()));
      }
      try {
        merged[size_t(g)] = featuresOf(Json::parse(text.toStdString()));
      } catch (const Json::exception&) {
        throw MivoError(QStringLiteral("融合分组“%1”失败：结果无法读取").arg(keys[size_t(g)]));
      }
    });

    Json out = Json::array();
    for (size_t g = 0; g < keys.size(); ++g) {
      for (Json& f : merged[g]) {
        if (!f.is_object()) continue;
        const auto geometry = f.find("geometry");
        if (geometry == f.end() || geometry->is_null()) continue;
        Json props = Json::object();
        props[name] = keys[g].toStdString();
        out.push_back(featureJson(std::move(props), std::move(*geometry)));
      }
    }
    return collectionText(std::move(out));
  }
}

}  // namespace geom_ops

QFuture<QString> dissolveGeoJsonAsync(const QString& collection,
                                      const std::optional<QString>& field) {
  return runGeomOp([collection, field] { return _dissolveGeoJson(collection, field); });
}

}  // namespace terrakit
