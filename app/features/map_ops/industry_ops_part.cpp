// The land statistics' shared pieces (tables, CSV, colouring) and the three statistics with a
// map footprint: overlay analysis, change detection and net area.
#include "features/map_ops/industry_ops_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "core/platform/platform_services.h"
#include "features/attributes/attribute_table_csv.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "screen/editing/map_edit_part.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>

namespace terrakit {

namespace industry_ops {

// Computes overlay, change and net-area statistics as tables, with optional CSV files and result
// layers on the map. Each public method hands a coroutine to startTable, which answers through a
// future. The coroutine checks its layers and records their identities before the first await,
// reads the features as GeoJSON, leaves the geometry to asynchronous calls and the pool, and then
// adds the result layer. All areas of one table share one AreaBasis. Overlay and change rows stay
// whole until finishTable sorts, totals, exports and cuts them. An empty optional means that the
// request did not fit or the map was gone.
void throwCancelled() { throw ToolStateError(QStringLiteral("操作已取消")); }

namespace {

// The task is taken by value, so this coroutine's frame owns it until the answer is there. An
// exception skips complete() and goes to the error handler given to startDetached.
Task<void> completeInto(Task<Answer> task, Completer<Answer> done) {
  done.complete(co_await std::move(task));
}

}  // namespace

// The coroutine and the error handler each hold a copy of done, and both copies stand for the
// returned future: an answer settles it from the coroutine, a failure from the handler, so just
// one of them does.
QFuture<Answer> startTable(Task<Answer> task) {
  Completer<Answer> done;
  startDetached(completeInto(std::move(task), done), [done](std::exception_ptr error) {
    if (error) done.fail(error);
  });
  return done.future();
}

// Loads the records of the given features and then checks them, so that records still missing
// after the read fail the caller instead of being counted as empty values. The layer and the
// indices are held by value because the coroutine may outlive the call's arguments.
Task<void> ensureRecords(MapViewState& map, std::shared_ptr<MapLayer> layer, QList<int> indices) {
  Awaited<void> read(map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &map);
  co_await read;
  LayerOperations::_throwIfRecordsMissing(*layer, indices);
}

// A missing key, a JSON null and properties that are no object all read as empty text, so such
// features share one group. Strings come without their quotes and other values as JSON text: the
// number 12 gives "12".
QString propertyText(const Json& properties, const std::string& key) {
  if (!properties.is_object()) return {};
  const auto it = properties.find(key);
  if (it == properties.end() || it->is_null()) return {};
  return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// Reads the preference at the moment of the call. The statistics take the basis once and pass that
// value on, so a setting changed during an await cannot mix two bases in one table.
AreaBasis statusAreaBasis(const LayerData& data) {
  return layerAreaBasis(data, MapPreferences::instance().areaMode().value() == 1);
}

// All three units come from the same square metres, so they cannot disagree: 10000 m2 is 1 ha and
// about 15 mu. finishTable relies on these keys, sorting by area_m2 and summing area_mu.
void addAreas(Json& row, double m2) {
  row["area_m2"] = m2;
  row["area_mu"] = AreaUnits::toMu(m2);
  row["area_ha"] = AreaUnits::toHectares(m2);
}

namespace {

// A row without a numeric area counts as 0 and so sorts behind the positive ones instead of
// throwing.
double areaOf(const Json& row) {
  const auto it = row.find("area_m2");
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// The order of the steps is fixed: sort, total, write the CSV, cut. The cut must come last, since
// the totals and the file describe the whole table: with kMaxRows + 5 rows, totalRows and the file
// still have them all, while t.rows loses the five with the smallest areas.
TabularResult finishTable(const IndustryOpsPart& part, const QString& title, QStringList columns,
                          QList<Json> rows, bool exportCsv, bool csvEvenEmpty) {
  // Stable, so rows of equal area keep the order in which the caller built them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return areaOf(a) > areaOf(b); });
  TabularResult t;
  t.totalRows = int(rows.size());
  // The totals a summary states are over the whole table, not the rows the model is shown.
  double totalMu = 0;
  QSet<QString> sources;
  // Tables without a source column leave distinctSources untouched, so that they do not report a
  // count of empty names.
  const bool hasSource = columns.contains(QStringLiteral("source"));
  for (const Json& row : rows) {
    const auto mu = row.find("area_mu");
    if (mu != row.end() && mu->is_number()) totalMu += mu->get<double>();
    if (hasSource) sources.insert(propertyText(row, "source"));
  }
  t.totalAreaMu = totalMu;
  if (hasSource) t.distinctSources = int(sources.size());
  // An empty table gets a file only if the caller asks for it with csvEvenEmpty. A file that
  // cannot be written leaves csvPath empty, and the table is still answered.
  if (exportCsv && (csvEvenEmpty || !rows.isEmpty()))
    t.csvPath = part._writeTabularCsv(title, columns, rows);
  // The test keeps resize from padding a short table with null rows.
  if (rows.size() > TabularResult::kMaxRows) rows.resize(TabularResult::kMaxRows);
  t.columns = std::move(columns);
  t.rows = std::move(rows);
  return t;
}

// Asks the dictionary once per table and code and remembers the answer, the empty one included, so
// a code with no entry or a failed lookup is not asked again. The cache must outlive the returned
// task, which reads and writes its members.
Task<QString> LabelCache::label(std::optional<QString> tableKey, QString code) {
  if (!tableKey || code.isEmpty()) co_return QString();
  // The control character keeps table and code apart: without it, table "a" with code "bc" and
  // table "ab" with code "c" would share one key.
  const QString key = *tableKey + QChar(0x1F) + code;
  if (const auto it = _known.constFind(key); it != _known.constEnd()) co_return *it;
  QString name;
  try {
    Awaited<std::optional<DictEntry>> entry(
        ForestryDictStore::instance().lookupCode(*tableKey, code), _context);
    if (const std::optional<DictEntry> e = co_await entry) name = e->name;
  } catch (...) {
    name.clear();  // a lookup that fails gives no label; it never fails the table
  }
  _known.insert(key, name);
  co_return name;
}

// Counts up from 0, so 3 features give 0, 1, 2. A layer without data, or with a negative count,
// gives an empty list, because a list cannot be built with a negative size.
QList<int> allIndices(const MapLayer& layer) {
  QList<int> out(layer.data ? std::max(layer.data->featureCount, 0) : 0);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

}  // namespace industry_ops

using namespace industry_ops;

namespace {

// Each value is 0xAARRGGBB with the opacity CC, 204 of 255. The number of entries must match the 8
// in _paletteColor.
constexpr std::array<quint32, 8> kPalette = {0xCC2E7D32u, 0xCC1565C0u, 0xCC00838Fu, 0xCC6A1B9Au,
                                             0xCC00796Bu, 0xCC3949ABu, 0xCC558B2Fu, 0xCC546E7Au};

// Drops the opacity and pads to six digits, so leading zeros survive: 0xCC00838F gives "#00838F",
// where without the padding it would be "#838F".
QString hexOf(quint32 argb) {
  return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// A CSV cell: texts as they are, numbers in their shortest form (a whole real with ".0").
QString cellText(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.is_number_integer()) return QString::fromStdString(v.dump());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // JSON has no form for NaN or infinity; dump() writes them as null, and the cell then reads
    // "null".
    if (!std::isfinite(d)) return QString::fromStdString(v.dump());
    // 12.0 becomes "12.0", so a real column does not look like whole numbers, while 12.5 falls
    // through to the shortest form. From 1e21 on, fixed notation would only be a long row of
    // digits.
    if (d == std::trunc(d) && std::abs(d) < 1e21) return QString::number(d, 'f', 1);
    // 64 bytes are ample for the shortest form of a double. to_chars writes no terminating zero,
    // so the length has to come from r.ptr.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, int(r.ptr - buf));
  }
  return QString::fromStdString(v.dump());
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes inside
// it: the text 5" pipe, old becomes "5"" pipe, old".
QString escapeCell(const QString& s) {
  if (!s.contains(u',') && !s.contains(u'"') && !s.contains(u'\n') && !s.contains(u'\r')) return s;
  QString quoted = s;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// A collection text of these features.
QString collectionText(Json features) {
  Json c = Json::object();
  c["type"] = "FeatureCollection";
  c["features"] = std::move(features);
  return QString::fromStdString(c.dump());
}

// The features of a collection text; none when it is neither a collection nor a feature list.
std::optional<Json> featuresOfText(const QString& text) {
  // Parsed with exceptions off: broken text comes back as a discarded value and turns into an
  // empty optional.
  const Json doc = Json::parse(text.toStdString(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_array()) return doc;
  if (doc.is_object()) {
    const auto it = doc.find("features");
    if (it != doc.end() && it->is_array()) return *it;
  }
  return std::nullopt;
}

// Missing, null or otherwise unusable properties are first replaced by an empty object, so a key
// can be written without a type error. The reference points into feature and must not be used
// after feature is moved.
Json& propertiesOf(Json& feature) {
  Json& p = feature["properties"];
  if (!p.is_object()) p = Json::object();
  return p;
}

// GeoJSON allows a null geometry, so the key being there is not enough; the value must be an
// object.
bool hasGeometry(const Json& feature) {
  if (!feature.is_object()) return false;
  const auto it = feature.find("geometry");
  return it != feature.end() && it->is_object();
}

}  // namespace

// The part keeps a reference, so the map must outlive it and the coroutines it starts.
IndustryOpsPart::IndustryOpsPart(MapViewState& map) : _map(map) {}

// Wraps round in both directions, so that any int gives a colour: 8 gives entry 0 again, and -1
// gives entry 7, since (-1 + 8) % 8 is 7. A ninth class therefore shares the colour of the first.
quint32 IndustryOpsPart::_paletteColor(int i) { return kPalette[size_t(((i % 8) + 8) % 8)]; }

// ---- CSV ----------------------------------------------------------------------------------

QString IndustryOpsPart::_tabularCsvText(const QStringList& columns, const QList<Json>& rows) {
  // The byte order mark lets spreadsheet programs recognise the file as UTF-8; without it Chinese
  // text may be shown garbled.
  QString out(QChar(0xFEFF));
  QStringList cells;
  // Neutralised first and quoted last, so that the quotes enclose the final text.
  for (const QString& c : columns) cells << escapeCell(csvNeutralized(c));
  out += cells.join(u',') + u'\n';
  for (const Json& row : rows) {
    cells.clear();
    for (const QString& c : columns) {
      const auto it = row.is_object() ? row.find(c.toStdString()) : row.end();
      // A row that lacks the column still gets an empty cell, or the cells after it would slip
      // under the wrong headings. The is_object test comes first, so the iterator is looked at
      // only for objects.
      if (!row.is_object() || it == row.end()) {
        cells << QString();
        continue;
      }
      // Texts (class names from the user's fields) never open as formulas; numbers stay.
      const QString text = cellText(*it);
      cells << escapeCell(it->is_string() ? csvNeutralized(text) : text);
    }
    out += cells.join(u',') + u'\n';
  }
  return out;
}

// Failures are answered with an empty optional and not thrown: the catch at the end takes whatever
// comes up, so a table that took long to compute is not lost for want of its file.
std::optional<QString> IndustryOpsPart::_writeTabularCsv(const QString& title,
                                                         const QStringList& columns,
                                                         const QList<Json>& rows) const {
  try {
    // The run's own private folder, never the shared temporary root where others could put a
    // file or a link under the expected name first.
    PathProviderService* paths = PlatformServices::instance().pathProvider();
    // Without a path service, or with a blank folder name, no file is written; there is no
    // fallback to another folder.
    const QString dir = paths ? paths->temporaryDirectory() : QString();
    if (dir.trimmed().isEmpty()) return std::nullopt;
    const QByteArray bytes = _tabularCsvText(columns, rows).toUtf8();
    const QString stem =
        dir + u'/' + title + u'_' + QString::number(QDateTime::currentMSecsSinceEpoch());
    // A second table of the same title in the same millisecond takes the next free name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // The first attempt has no suffix and the later ones add _1, _2 and so on after the time.
      const QString path =
          stem + (attempt ? u'_' + QString::number(attempt) : QString()) + QStringLiteral(".csv");
      if (QFile::exists(path)) continue;
      // The existence test above only picks a name. The path is then checked for creating a file,
      // and from here on the checked path is the one opened, removed and returned.
      const std::optional<QString> checked =
          AgentFsConfig::instance().checkedPath(path, PathPermission::createFile);
      if (!checked) return std::nullopt;
      QFile file;
      if (!openCheckedFile(file, *checked, QIODevice::WriteOnly, true)) return std::nullopt;
      // A short write or a failed flush counts as a failure, since a CSV cut off in the middle
      // would still look like a whole table.
      const bool ok = file.write(bytes) == bytes.size() && file.flush();
      // Closed before a possible removal, because Windows does not delete a file that is still
      // open.
      file.close();
      if (!ok) {
        QFile::remove(*checked);
        return std::nullopt;
      }
      return *checked;
    }
  } catch (...) {
  }
  // Reached when an exception was caught or all 100 names were taken.
  return std::nullopt;
}

// ---- Colouring ------------------------------------------------------------------------------

void IndustryOpsPart::_classifyByOverlaySource(const QString& resultLayerId,
                                               const QStringList& overlayNames) {
  // Looked up again by id; if the layer is not there or has no data, nothing is coloured.
  const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(resultLayerId);
  if (!layer || !layer->data) return;
  const LayerData& data = *layer->data;
  QList<int> colors;
  colors.reserve(data.featureCount);
  QList<int> counts(overlayNames.size(), 0);
  for (int i = 0; i < data.featureCount; ++i) {
    const AttrMap* attrs = data.attrsAt(i);
    bool ok = false;
    // The source is told by its position and not by its name, since two overlay layers may have
    // the same name. A value that does not parse gives 0, so without the test of ok it would take
    // the first overlay's colour.
    const int pos = attrs ? attrs->value(QString::fromUtf8(kOverlayPositionField)).toInt(&ok) : -1;
    if (ok && pos >= 0 && pos < overlayNames.size()) {
      ++counts[pos];
      colors << int(_paletteColor(pos));
    } else {
      // Unmatched features get a colour too: the list must have one entry per feature, or the
      // later ones would shift.
      colors << int(kUnmatchedColor);
    }
  }
  Json legend = Json::array();
  for (int i = 0; i < overlayNames.size(); ++i) {
    // Sources without pieces are left out of the legend, but the others keep the colour of their
    // position: with counts 4, 0, 2 the legend shows palette entries 0 and 2.
    if (counts[i] == 0) continue;
    legend.push_back(Json{{"label", overlayNames[i].toStdString()},
                          {"color", hexOf(_paletteColor(i)).toStdString()},
                          {"count", counts[i]}});
  }
  _map.agentBridge().applyClassification(resultLayerId, colors,
                                         QString::fromUtf8(kOverlaySourceField), legend);
}

// The first text of each pair is the value stored in the features and the second is the one shown
// in the legend. The order of the pairs picks the colours, so the caller puts the pair with the
// largest area first.
void IndustryOpsPart::_classifyByChangeType(const QString& resultLayerId,
                                            const QList<QPair<QString, QString>>& displayLabels) {
  const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(resultLayerId);
  if (!layer || !layer->data) return;
  const LayerData& data = *layer->data;
  QHash<QString, int> position;
  for (int i = 0; i < displayLabels.size(); ++i) position.insert(displayLabels[i].first, i);
  QList<int> colors;
  colors.reserve(data.featureCount);
  QList<int> counts(displayLabels.size(), 0);
  for (int i = 0; i < data.featureCount; ++i) {
    const AttrMap* attrs = data.attrsAt(i);
    // Both branches can end in cend(), so the one test below covers a feature without attributes
    // as well as a change type that is not in the list.
    const auto it = attrs ? position.constFind(attrs->value(QString::fromUtf8(kChangeTypeField)))
                          : position.cend();
    if (it != position.cend()) {
      ++counts[*it];
      colors << int(_paletteColor(*it));
    } else {
      colors << int(kUnmatchedColor);
    }
  }
  Json legend = Json::array();
  for (int i = 0; i < displayLabels.size(); ++i) {
    if (counts[i] == 0) continue;
    legend.push_back(Json{{"label", displayLabels[i].second.toStdString()},
                          {"color", hexOf(_paletteColor(i)).toStdString()},
                          {"count", counts[i]}});
  }
  _map.agentBridge().applyClassification(resultLayerId, colors, QString::fromUtf8(kChangeTypeField),
                                         legend);
}

// ---- Overlay analysis -----------------------------------------------------------------------

namespace {

// One overlay layer's clipped pieces, grouped and written on the pool.
struct OverlayPieces {
  // Stays false when the text cannot be read or holds no features; runOverlay then skips the
  // overlay without a row.
  bool readable = false;
  // keys, counts and groupTexts run in parallel: index k means the same group in all three, and
  // the measured areas follow that order too.
  QStringList keys;
  QList<int> counts;
  QStringList groupTexts;
  Json tagged = Json::array();  // the pieces for the result layer
};

// Works on texts and values alone, so it can run on the pool without touching a layer. Without
// groupField each piece has the empty key and there is one group; with it, pieces that lack the
// field form a group under the empty key. Groups stand in the order of their first piece.
OverlayPieces groupOverlayPieces(const QString& clipped, int position, const QString& name,
                                 const std::optional<QString>& groupField) {
  OverlayPieces out;
  std::optional<Json> features = featuresOfText(clipped);
  if (!features || features->empty()) return out;
  out.readable = true;
  const std::string field = groupField ? groupField->toStdString() : std::string();
  QHash<QString, int> index;
  QList<Json> groups;
  for (Json& piece : *features) {
    if (!piece.is_object()) continue;
    const QString key =
        groupField ? propertyText(piece.value("properties", Json()), field) : QString();
    auto it = index.constFind(key);
    if (it == index.constEnd()) {
      // The size is taken before the key is appended, so it is the index the key is about to get:
      // 0 for the first group.
      it = index.insert(key, int(out.keys.size()));
      out.keys << key;
      out.counts << 0;
      groups << Json::array();
    }
    ++out.counts[*it];
    // Copied before piece is moved into its group below. Only the copy gets the source and
    // position fields; the group needs nothing but the geometry and is just measured.
    Json tagged = piece;
    Json& props = propertiesOf(tagged);
    props[IndustryOpsPart::kOverlaySourceField] = name.toStdString();
    props[IndustryOpsPart::kOverlayPositionField] = position;
    out.tagged.push_back(std::move(tagged));
    groups[*it].push_back(std::move(piece));
  }
  for (Json& g : groups) out.groupTexts << collectionText(std::move(g));
  return out;
}

Json identityOf(MapViewState& map, const MapLayer& layer) {
  return AgentBridgePart::_agentLayerIdentity(layer, map.edit()._editSession.get());
}

using LayerPtr = std::shared_ptr<MapLayer>;

// False for a null pointer and for a layer without data, so a lookup's result can be passed
// straight in, and data may be used after a true answer.
bool isPolygonLayer(const LayerPtr& l) { return l && l->data && l->data->isPolygon(); }

// Reads the result collection into layer data on the pool.
QFuture<LayerOperations::ParsedResult> parseFeaturesOnPool(Json features) {
  // mutable, because the features are moved out of the lambda's own copy; it can therefore run
  // only once.
  return onPool([features = std::move(features)]() mutable {
    return LayerOperations::_parseResult(collectionText(std::move(features)), true, false);
  });
}
QFuture<LayerOperations::ParsedResult> parseTextOnPool(QString text) {
  return onPool(
      [text = std::move(text)] { return LayerOperations::_parseResult(text, true, false); });
}

// Clips the overlays to the target one after another, giving one row for each overlay and group
// value. Each overlay is clipped on its own, so ground covered by two of them counts in the rows
// of both, and the total can exceed the target's area. Ids and field are taken by value because
// the coroutine outlives the caller's references.
Task<Answer> runOverlay(MapViewState& map, IndustryOpsPart& part, QString targetId,
                        QStringList overlayIds, bool exportCsv, std::optional<QString> groupField) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr target = bridge._vectorById(targetId);
  if (!isPolygonLayer(target) || overlayIds.isEmpty()) co_return std::nullopt;
  QList<LayerPtr> overlays;
  for (const QString& id : overlayIds) {
    LayerPtr l = bridge._vectorById(id);
    // One unfit overlay ends the whole request, so a table does not silently lack a source that
    // was asked for.
    if (!isPolygonLayer(l)) co_return std::nullopt;
    overlays << l;
  }
  // An empty field name means no grouping; kept, it would add code and label columns for a
  // property without a name.
  if (groupField && groupField->isEmpty()) groupField.reset();
  // Names and identities as the layers are now, before anything is awaited.
  QStringList names;
  Json overlayIdentities = Json::array();
  for (const LayerPtr& l : overlays) {
    names << l->name;
    overlayIdentities.push_back(identityOf(map, *l));
  }
  Json args = Json::object();
  args["target_layer"] = identityOf(map, *target);
  args["overlay_layers"] = std::move(overlayIdentities);
  args["group_field"] = groupField ? groupField->toStdString() : std::string();
  const Json metadata =
      AgentBridgePart::_agentResultLayerMetadata(QStringLiteral("overlay_analysis"), args);
  // Labels need a field that the dictionary store resolves. For other fields dict stays empty and
  // the label cells are empty texts.
  const std::optional<DictMeta> meta =
      groupField ? ForestryDictStore::instance().resolve(*groupField) : std::nullopt;
  const std::optional<QString> dict = meta ? std::optional<QString>(meta->key) : std::nullopt;

  // The pieces lie in the target: measured as the status bar measures the target.
  const AreaBasis basis = statusAreaBasis(*target->data);
  Awaited<QString> targetRead(bridge._completeFeaturesGeoJson(target, allIndices(*target)), &map);
  const QString targetText = co_await targetRead;

  LabelCache labels(&map);
  QList<Json> rows;
  Json pieces = Json::array();
  for (int i = 0; i < overlays.size(); ++i) {
    Awaited<QString> overlayRead(
        bridge._completeFeaturesGeoJson(overlays[i], allIndices(*overlays[i])), &map);
    const QString overlayText = co_await overlayRead;
    // The overlay is the side being clipped, so the pieces can carry its properties, from which
    // groupField is then read.
    Awaited<QString> clip(clipGeoJsonAsync(overlayText, targetText), &map);
    const QString clipped = co_await clip;
    Awaited<OverlayPieces> grouping(onPool([clipped, i, name = names[i], groupField] {
                                      return groupOverlayPieces(clipped, i, name, groupField);
                                    }),
                                    &map);
    OverlayPieces g = co_await grouping;
    // An overlay that does not meet the target adds nothing. If none does, the answer is a table
    // without rows, not an empty optional.
    if (!g.readable) continue;
    Awaited<QList<double>> measuring(
        measureGeoJsonAreasAsync(
            int(g.keys.size()), [texts = g.groupTexts](int k) { return texts[k]; }, basis),
        &map);
    const QList<double> areas = co_await measuring;
    for (int k = 0; k < g.keys.size(); ++k) {
      Json row = Json::object();
      row["source"] = names[i].toStdString();
      if (groupField) {
        row["code"] = g.keys[k].toStdString();
        Task<QString> lookup = labels.label(dict, g.keys[k]);
        row["label"] = (co_await std::move(lookup)).toStdString();
      }
      row["count"] = g.counts[k];
      // value(k) reads 0 when fewer areas than groups come back, where indexing would go out of
      // range.
      addAreas(row, areas.value(k));
      rows << std::move(row);
    }
    // The pieces of all overlays end up in one result layer, where the position field still tells
    // them apart.
    for (Json& p : g.tagged) pieces.push_back(std::move(p));
  }

  QStringList columns{QStringLiteral("source")};
  if (groupField) columns << QStringLiteral("code") << QStringLiteral("label");
  columns << QStringLiteral("count") << QStringLiteral("area_m2") << QStringLiteral("area_mu")
          << QStringLiteral("area_ha");
  std::optional<QString> layerId;
  if (!pieces.empty()) {
    Awaited<LayerOperations::ParsedResult> parsing(parseFeaturesOnPool(std::move(pieces)), &map);
    const LayerOperations::ParsedResult parsed = co_await parsing;
    // The map may have been taken down during the awaits, so this is asked just before a layer is
    // added to it.
    if (!map.mounted()) co_return std::nullopt;
    layerId = LayerOperations(map)._addParsedResultLayer(QStringLiteral("压占图斑"), parsed,
                                                         metadata, target.get());
    if (layerId) part._classifyByOverlaySource(*layerId, names);
  }
  TabularResult t =
      finishTable(part, QStringLiteral("压占分析"), columns, std::move(rows), exportCsv);
  t.areaBasis = areaBasisText(basis);
  t.resultLayerId = layerId;
  co_return t;
}

}  // namespace

QFuture<IndustryOpsPart::Answer> IndustryOpsPart::overlayAnalysis(
    const QString& targetId, const QStringList& overlayIds, bool exportCsv,
    const std::optional<QString>& groupField) {
  return startTable(runOverlay(_map, *this, targetId, overlayIds, exportCsv, groupField));
}

// ---- Change detection -----------------------------------------------------------------------

namespace {

struct ChangeGroups {
  // False only for text that is not JSON. Valid JSON without a feature list is a readable result
  // with no changes, which ends in an empty table rather than an empty answer.
  bool readable = false;
  QList<QPair<QString, QString>> pairs;  // (from, to), first appearance first
  // counts, pairs and groupPieces share their index; tagged has its own order, one entry per kept
  // piece.
  QList<int> counts;
  QList<Json> groupPieces;  // each pair's pieces, measured on the layers' basis
  Json tagged = Json::array();
};

ChangeGroups groupChanges(const QString& text, bool dropUnchanged) {
  ChangeGroups out;
  const Json doc = Json::parse(text.toStdString(), nullptr, false);
  if (doc.is_discarded()) return out;
  out.readable = true;
  // Points into doc and saves copying the list, so doc must stay alive and unchanged during the
  // loop.
  const Json* features = nullptr;
  if (doc.is_array())
    features = &doc;
  else if (doc.is_object() && doc.contains("features") && doc["features"].is_array())
    features = &doc["features"];
  if (!features) return out;
  QHash<QString, int> index;
  for (const Json& piece : *features) {
    if (!piece.is_object()) continue;
    const Json props = piece.value("properties", Json::object());
    const QString from = propertyText(props, "from");
    const QString to = propertyText(props, "to");
    // Compared as text and dropped before counting, so unchanged pieces are missing from the rows,
    // the areas and the result layer alike. A piece with neither value has two empty texts and
    // counts as unchanged.
    if (dropUnchanged && from == to) continue;
    // For classes A and B the key is "A→B". It is stored in each feature, and runChange builds the
    // same text again from the row; if the two forms ever differ, the features fall to
    // kUnmatchedColor.
    const QString key = from + QStringLiteral("→") + to;
    auto it = index.constFind(key);
    if (it == index.constEnd()) {
      it = index.insert(key, int(out.pairs.size()));
      out.pairs << qMakePair(from, to);
      out.counts << 0;
      out.groupPieces << Json::array();
    }
    ++out.counts[*it];
    // Measuring needs only the geometry, so the properties are left empty and the text stays
    // small.
    out.groupPieces[*it].push_back(Json{{"type", "Feature"},
                                        {"properties", Json::object()},
                                        {"geometry", piece.value("geometry", Json())}});
    Json tagged = piece;
    propertiesOf(tagged)[IndustryOpsPart::kChangeTypeField] = key.toStdString();
    out.tagged.push_back(std::move(tagged));
  }
  return out;
}

// Builds one row for each pair of old and new class, measures the pair's pieces together and
// colours the result layer by pair. Unlike in the overlay, an engine answer that cannot be parsed
// ends the statistic with an empty optional.
Task<Answer> runChange(MapViewState& map, IndustryOpsPart& part, QString earlierId, QString laterId,
                       QString classField, bool dropUnchanged, bool exportCsv) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr earlier = bridge._vectorById(earlierId);
  const LayerPtr later = bridge._vectorById(laterId);
  if (!isPolygonLayer(earlier) || !isPolygonLayer(later)) co_return std::nullopt;
  // The class is compared under one field name, so both layers must have it.
  if (!earlier->data->fieldNames.contains(classField) ||
      !later->data->fieldNames.contains(classField))
    co_return std::nullopt;
  Json args = Json::object();
  args["earlier_layer"] = identityOf(map, *earlier);
  args["later_layer"] = identityOf(map, *later);
  args["class_field"] = classField.toStdString();
  args["drop_unchanged"] = dropUnchanged;
  const Json metadata =
      AgentBridgePart::_agentResultLayerMetadata(QStringLiteral("change_detection"), args);
  const std::optional<DictMeta> meta = ForestryDictStore::instance().resolve(classField);
  const std::optional<QString> dict = meta ? std::optional<QString>(meta->key) : std::nullopt;
  const QStringList columns{QStringLiteral("from_class"), QStringLiteral("from_label"),
                            QStringLiteral("to_class"),   QStringLiteral("to_label"),
                            QStringLiteral("count"),      QStringLiteral("area_m2"),
                            QStringLiteral("area_mu"),    QStringLiteral("area_ha")};

  Awaited<QString> earlierRead(bridge._completeFeaturesGeoJson(earlier, allIndices(*earlier)),
                               &map);
  const QString earlierText = co_await earlierRead;
  Awaited<QString> laterRead(bridge._completeFeaturesGeoJson(later, allIndices(*later)), &map);
  const QString laterText = co_await laterRead;
  Awaited<QString> detect(changeDetectionGeoJsonAsync(earlierText, laterText, classField), &map);
  const QString detected = co_await detect;
  Awaited<ChangeGroups> grouping(
      onPool([detected, dropUnchanged] { return groupChanges(detected, dropUnchanged); }), &map);
  ChangeGroups g = co_await grouping;
  if (!g.readable) co_return std::nullopt;
  // The engine's own piece areas are in a UTM zone; the table takes the status bar's basis.
  const AreaBasis basis = statusAreaBasis(*later->data);
  QStringList pieceTexts;
  // Each list is handed on and replaced by an empty one, so the pieces are not kept both as JSON
  // and as text.
  for (Json& pieces : g.groupPieces)
    pieceTexts << collectionText(std::exchange(pieces, Json::array()));
  Awaited<QList<double>> measuring(
      measureGeoJsonAreasAsync(
          int(pieceTexts.size()), [pieceTexts](int k) { return pieceTexts[k]; }, basis),
      &map);
  const QList<double> areas = co_await measuring;

  LabelCache labels(&map);
  QList<Json> rows;
  for (int k = 0; k < g.pairs.size(); ++k) {
    // References into g, which lives in the coroutine's frame and is not changed here, so they
    // stay valid across the awaits below.
    const auto& [from, to] = g.pairs[k];
    Json row = Json::object();
    row["from_class"] = from.toStdString();
    Task<QString> fromLookup = labels.label(dict, from);
    row["from_label"] = (co_await std::move(fromLookup)).toStdString();
    row["to_class"] = to.toStdString();
    Task<QString> toLookup = labels.label(dict, to);
    row["to_label"] = (co_await std::move(toLookup)).toStdString();
    row["count"] = g.counts[k];
    addAreas(row, areas.value(k));
    rows << std::move(row);
  }
  // The whole table in its order, for the colours, before the cut.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["area_m2"].get<double>() > b["area_m2"].get<double>();
  });
  std::optional<QString> layerId;
  if (!g.tagged.empty()) {
    Awaited<LayerOperations::ParsedResult> parsing(parseFeaturesOnPool(std::move(g.tagged)), &map);
    const LayerOperations::ParsedResult parsed = co_await parsing;
    if (!map.mounted()) co_return std::nullopt;
    layerId = LayerOperations(map)._addParsedResultLayer(QStringLiteral("变化图斑"), parsed,
                                                         metadata, later.get());
    if (layerId) {
      QList<QPair<QString, QString>> display;
      // Reading a const row with [] requires the key to exist, which holds because each row got
      // all four texts above.
      const auto text = [](const Json& row, const char* key) {
        return QString::fromStdString(row[key].get<std::string>());
      };
      for (const Json& row : rows) {
        // Without a dictionary label the class itself is shown, so a legend entry does not read as
        // a bare arrow.
        const QString fromLabel =
            text(row, "from_label").isEmpty() ? text(row, "from_class") : text(row, "from_label");
        const QString toLabel =
            text(row, "to_label").isEmpty() ? text(row, "to_class") : text(row, "to_label");
        display << qMakePair(text(row, "from_class") + QStringLiteral("→") + text(row, "to_class"),
                             fromLabel + QStringLiteral("→") + toLabel);
      }
      part._classifyByChangeType(*layerId, display);
    }
  }
  // The rows are already sorted by area, so the stable sort in finishTable leaves them in place,
  // and the first row keeps palette entry 0.
  TabularResult t =
      finishTable(part, QStringLiteral("两期变更"), columns, std::move(rows), exportCsv);
  t.areaBasis = areaBasisText(basis);
  t.resultLayerId = layerId;
  co_return t;
}

}  // namespace

QFuture<IndustryOpsPart::Answer> IndustryOpsPart::changeDetection(const QString& earlierId,
                                                                  const QString& laterId,
                                                                  const QString& classField,
                                                                  bool dropUnchanged,
                                                                  bool exportCsv) {
  return startTable(
      runChange(_map, *this, earlierId, laterId, classField, dropUnchanged, exportCsv));
}

// ---- Net area -------------------------------------------------------------------------------

namespace {

// The features of a buffer output that have a geometry; none when the text cannot be read.
std::optional<Json> footprintsOf(const QString& text) {
  std::optional<Json> features = featuresOfText(text);
  // Unreadable text gives an empty optional, while a readable output without geometries gives an
  // empty array.
  if (!features) return std::nullopt;
  Json out = Json::array();
  for (Json& f : *features)
    if (hasGeometry(f)) out.push_back(std::move(f));
  return out;
}

// Measures the ground the parcels cover, subtracts the buffers of the given layers from the
// parcels and measures what is left. The result is a table of three rows and a layer of the
// remaining shapes.
Task<Answer> runNetArea(MapViewState& map, IndustryOpsPart& part, QString polygonId,
                        QStringList lineIds, bool exportCsv, double bufferM) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr polygons = bridge._vectorById(polygonId);
  if (!isPolygonLayer(polygons) || lineIds.isEmpty()) co_return std::nullopt;
  QList<LayerPtr> lines;
  Json lineIdentities = Json::array();
  for (const QString& id : lineIds) {
    LayerPtr l = bridge._vectorById(id);
    // Only data is required here, not a line geometry, so layers of other kinds are buffered as
    // well.
    if (!l || !l->data) co_return std::nullopt;
    lines << l;
    lineIdentities.push_back(identityOf(map, *l));
  }
  Json args = Json::object();
  args["polygon_layer"] = identityOf(map, *polygons);
  args["line_layers"] = std::move(lineIdentities);
  args["buffer_m"] = bufferM;
  const Json metadata =
      AgentBridgePart::_agentResultLayerMetadata(QStringLiteral("net_area"), args);

  Awaited<QString> polygonRead(bridge._completeFeaturesGeoJson(polygons, allIndices(*polygons)),
                               &map);
  const QString polygonText = co_await polygonRead;
  // The area the parcels cover: overlapping parcels count once, as in the net area.
  Awaited<QString> unioning(unionFeaturesAsync(polygonText, Json::object()), &map);
  const QString unioned = co_await unioning;
  const AreaBasis basis = statusAreaBasis(*polygons->data);
  Awaited<QMap<QString, double>> grossMeasure(measureSingleAsync(unioned, basis), &map);
  // value() gives 0 when the measurement has no area_m2, and max keeps a negative figure out of
  // the table.
  const double gross = std::max(0.0, (co_await grossMeasure).value(QStringLiteral("area_m2")));

  // The buffers of all layers are collected and subtracted in one step, so ground under two of
  // them is deducted once.
  Json footprints = Json::array();
  for (const LayerPtr& line : lines) {
    Awaited<QString> lineRead(bridge._completeFeaturesGeoJson(line, allIndices(*line)), &map);
    const QString lineText = co_await lineRead;
    Awaited<QString> buffering(bufferGeoJsonAsync(lineText, true, bufferM, 1, 1), &map);
    const QString buffered = co_await buffering;
    Awaited<std::optional<Json>> reading(onPool([buffered] { return footprintsOf(buffered); }),
                                         &map);
    std::optional<Json> found = co_await reading;
    if (!found) continue;
    for (Json& f : *found) footprints.push_back(std::move(f));
  }

  // With nothing to subtract, net stays equal to gross and the result layer shows the parcels as
  // they were read.
  double net = gross;
  QString resultText = polygonText;
  if (!footprints.empty()) {
    Awaited<QString> differencing(
        overlayGeoJsonAsync(polygonText, collectionText(std::move(footprints)),
                            QStringLiteral("difference")),
        &map);
    resultText = co_await differencing;
    Awaited<QMap<QString, double>> netMeasure(measureSingleAsync(resultText, basis), &map);
    net = std::max(0.0, (co_await netMeasure).value(QStringLiteral("area_m2")));
  }
  Awaited<LayerOperations::ParsedResult> parsing(parseTextOnPool(resultText), &map);
  const LayerOperations::ParsedResult parsed = co_await parsing;
  if (!map.mounted()) co_return std::nullopt;
  const std::optional<QString> layerId = LayerOperations(map)._addParsedResultLayer(
      QStringLiteral("净面积"), parsed, metadata, polygons.get());

  QList<Json> rows;
  const auto row = [](const char* item, double m2) {
    Json r = Json::object();
    r["item"] = item;
    addAreas(r, m2);
    return r;
  };
  // With 10000 m2 before and 9400 m2 left, the rows read 10000, 600 and 9400. If rounding puts net
  // slightly above gross, the deduction shows 0 and not a negative area.
  rows << row("扣除前", gross) << row("扣除占地", std::max(0.0, gross - net)) << row("净面积", net);
  const QStringList columns{QStringLiteral("item"), QStringLiteral("area_m2"),
                            QStringLiteral("area_mu"), QStringLiteral("area_ha")};
  // Filled in directly and not by finishTable: sorting by area would turn 10000, 600, 9400 into
  // 10000, 9400, 600, and a total over the three rows would count the same ground twice.
  TabularResult t;
  t.columns = columns;
  t.totalRows = int(rows.size());
  // The file has to be written before the rows are moved into the table on the next line.
  if (exportCsv) t.csvPath = part._writeTabularCsv(QStringLiteral("净面积"), columns, rows);
  t.rows = std::move(rows);
  t.resultLayerId = layerId;
  t.areaBasis = areaBasisText(basis);
  co_return t;
}

}  // namespace

QFuture<IndustryOpsPart::Answer> IndustryOpsPart::netArea(const QString& polygonId,
                                                          const QStringList& lineIds,
                                                          bool exportCsv, double bufferM) {
  return startTable(runNetArea(_map, *this, polygonId, lineIds, exportCsv, bufferM));
}

}  // namespace terrakit
