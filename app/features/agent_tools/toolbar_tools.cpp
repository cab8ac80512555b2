/*
 * Gives the agent tools that change raster display, derive elevation products, and rename, copy or
 * restructure layers. A tool checks its arguments, calls the map bridge and turns the answer into
 * a ToolResult; an empty answer becomes a failure. Success is then confirmed on a later snapshot,
 * except for elevation colouring, which goes by the answer alone, and for overviews that were not
 * built. Hillshade, terrain analysis and duplication first look for an earlier result with the
 * same fingerprint and start nothing when there is one. Asynchronous steps continue synchronously
 * on the finishing future and hold a plain bridge pointer, so the bridge must outlive them.
 */
#include "features/agent_tools/toolbar_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/result_layer_helpers.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/layers/geojson_writer.h"

#include <QStringList>

#include <initializer_list>
#include <memory>

namespace terrakit {

namespace toolbar_tools {

// Folds a missing key, null and blank text into one empty result, so callers need a single test.
// Values of other types are taken by their JSON text: the number 12 gives "12", which lets an id
// arrive as a number.
std::optional<QString> _stringValue(const Json& map, const char* key) {
  const Json* value = jsonField(map, key);
  if (!value || value->is_null()) return std::nullopt;
  const QString text =
      (value->is_string() ? fromStd(value->get<std::string>()) : fromStd(value->dump())).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Judges the end state only, from the field names after the change. A rename needs both halves:
// going from "a" to "b", the list {b} confirms it, while {a, b} does not. Renaming a field to its
// own name can therefore never be confirmed. An unknown operation is never confirmed.
bool _fieldOperationApplied(const std::optional<LayerSummary>& layer, const QString& field,
                            const std::optional<QString>& newName, const QString& op) {
  // A layer that is gone confirms nothing. This has to come first, or the absence of the field
  // could not be told from the absence of the layer when deleting.
  if (!layer) return false;
  const QStringList& fields = layer->fieldNames;
  if (op == QLatin1String("add")) return fields.contains(field);
  if (op == QLatin1String("rename"))
    return newName && !newName->isEmpty() && !fields.contains(field) && fields.contains(*newName);
  if (op == QLatin1String("delete")) return !fields.contains(field);
  return false;
}

// Adds the source file's path to the common identity, so that the same layer id backed by another
// file leads to different fingerprint arguments. Without a layer or a usable path the identity
// stays as it was.
Json _sourceIdentityForToolbarResult(const MapSnapshot& snapshot, const QString& layerId) {
  Json identity = sourceLayerIdentityForResult(snapshot, layerId);
  if (const std::optional<LayerSummary> layer = layerSummaryById(snapshot, layerId)) {
    if (const std::optional<QString> path = _stringValue(layer->metadata, "sourcePath"))
      identity["source_path"] = toStd(*path);
  }
  return identity;
}

}  // namespace toolbar_tools

namespace {

using Answer = std::optional<Json>;
using toolbar_tools::_stringValue;

using tool_args::ready;

using tool_args::property;

using tool_args::enumProperty;

using tool_args::schema;

// The trimmed text argument; absent is the empty text.
QString trimmedText(const Json& args, const char* key) {
  return tool_args::text(args, key).trimmed();
}

// The shortest decimal that reads back as the value, with at least one decimal place: 10 →
// "10.0", 2.5 → "2.5".
QString realText(double value) {
  std::string text;
  appendGeoJsonNumber(text, value);
  return fromStd(text);
}

// Strict on type: a missing key, the number 1 and the text "true" all count as not true.
bool isTrue(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Compares without trimming or conversion, so a number is never equal to the text that spells it.
bool textEquals(const Json& map, const char* key, const QString& expected) {
  const Json* v = jsonField(map, key);
  return v && v->is_string() && fromStd(v->get<std::string>()) == expected;
}

Json orNull(const std::optional<QString>& text) {
  return text ? Json(toStd(*text)) : Json(nullptr);
}

// The first entry with this id, else the first whose id is `name` (a tile entry's id may follow
// its name).
std::optional<LayerSummary> renamedLayer(const MapSnapshot& snapshot, const QString& id,
                                         const QString& name) {
  // Finding an entry proves nothing about the rename, as the entry under the old id may still
  // carry the old name. Callers have to compare the name as well.
  if (std::optional<LayerSummary> layer = layerSummaryById(snapshot, id)) return layer;
  return layerSummaryById(snapshot, name);
}

// ---- Rasters and elevation ---------------------------------------------------------------

const char* const kDemLayerId = "DEM 影像图层 id";

QString demIdMissing() { return QStringLiteral("需要提供 DEM 影像图层 id。"); }

// Changes display settings in any combination. Arguments are refused before the bridge is touched,
// and the outcome is compared with the layer's metadata twice, on separate snapshots.
class SetRasterDisplayTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_raster_display"); }
  QString description() const override {
    return QStringLiteral(
        "调整已加载影像图层的显示效果：亮度、对比度、灰度显示；仅改变显示效果，不改源数据。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "影像图层 id")},
                       {"brightness", property("number", "亮度，范围 -1 到 1")},
                       {"contrast", property("number", "对比度，范围 0 到 2")},
                       {"grayscale", property("boolean", "是否灰度显示")},
                       {"reset", property("boolean", "是否恢复默认显示")}},
                  {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    // The optionals keep "not given" apart from 0 and false, which are real settings. A call with
    // brightness 0 alone therefore passes the test for at least one setting below.
    const std::optional<double> brightness = tool_args::optionalNumber(args, "brightness");
    const std::optional<double> contrast = tool_args::optionalNumber(args, "contrast");
    const std::optional<bool> grayscale = tool_args::strictBool(args, "grayscale");
    const bool reset = tool_args::strictBool(args, "reset").value_or(false);
    if (id.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要提供影像图层 id。")));
    if (!reset && !brightness && !contrast && !grayscale)
      return ready(
          ToolResult::failure(QStringLiteral("需要提供至少一项显示参数，或设置 reset=true。")));
    // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
    // and the negation makes that a failure. The limits -1 and 1 themselves are accepted. The
    // contrast test works the same way.
    if (brightness && !(*brightness >= -1 && *brightness <= 1))
      return ready(ToolResult::failure(QStringLiteral("亮度范围应为 -1 到 1。")));
    if (contrast && !(*contrast >= 0 && *contrast <= 2))
      return ready(ToolResult::failure(QStringLiteral("对比度范围应为 0 到 2。")));
    AgentMapBridge& map = context.requireBridge();
    // The continuation may run after this call has returned, so it captures the bridge as a
    // pointer and the id by value.
    AgentMapBridge* bridge = &map;
    return map.setRasterDisplay(id, brightness, contrast, grayscale, reset)
        .then(QtFuture::Launch::Sync, [bridge, id](Answer answer) {
          if (!answer)
            return ToolResult::failure(QStringLiteral("没有找到可调整显示效果的影像图层。"));
          const QString unconfirmed =
              QStringLiteral("已发起影像显示调整，但未能确认显示参数已生效。");
          const QStringList keys{QStringLiteral("brightness"), QStringLiteral("contrast"),
                                 QStringLiteral("grayscale")};
          // The expected values come from the map's answer and not from the arguments. A setting
          // the caller left out, or one changed by a reset, is thus checked whenever the answer
          // reports it, and a key the answer lacks is passed over.
          if (auto mismatch = verifyLayerMetadataMatches(*bridge, *answer, unconfirmed, keys, id))
            return *mismatch;
          // Once more on a snapshot of its own, reporting the layer's whole metadata.
          const std::optional<LayerSummary> layer = layerByIdFromBridge(*bridge, id);
          // Null here means the layer was no longer found on this second read, so the failure can
          // show that the layer itself is missing.
          const Json metadata = layer ? layer->metadata : Json(nullptr);
          if (!_metadataMatches(metadata, *answer, keys)) {
            return ToolResult::failure(
                unconfirmed,
                Json{{"layer_id", toStd(id)}, {"expected", *answer}, {"actual", metadata}});
          }
          return ToolResult::success(QStringLiteral("已调整影像显示效果。"), *answer);
        });
  }
};

// Builds overviews for a raster and separates three outcomes: the layer was not found, nothing was
// built, or a build was reported and has to show in the layer's metadata.
class BuildRasterOverviewsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("build_raster_overviews"); }
  QString description() const override {
    return QStringLiteral("为已加载影像图层构建金字塔，加快大影像浏览。可能生成旁路文件。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "影像图层 id")}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    if (id.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要提供影像图层 id。")));
    AgentMapBridge& map = context.requireBridge();
    AgentMapBridge* bridge = &map;
    return map.buildRasterOverviews(id).then(QtFuture::Launch::Sync, [bridge, id](Answer answer) {
      if (!answer) return ToolResult::failure(QStringLiteral("没有找到可构建金字塔的影像图层。"));
      // An answer without a true "built" is settled by its reason alone. Only the lack of a
      // high-resolution source is a failure, because there the request cannot be met.
      if (!isTrue(*answer, "built")) {
        if (textEquals(*answer, "reason", QStringLiteral("no_high_res_source"))) {
          return ToolResult::failure(
              QStringLiteral("该影像没有可用于构建金字塔的高清源，无法构建金字塔。"), *answer);
        }
        // Having nothing to build satisfies the request, so this is a success. The metadata mark
        // is not consulted on this path.
        return ToolResult::success(QStringLiteral("该影像无需构建金字塔。"), *answer);
      }
      const QString unconfirmed =
          QStringLiteral("已发起金字塔构建，但未能确认图层金字塔状态已更新。");
      const QStringList keys{QStringLiteral("overviewsBuilt")};
      // The expected value is fixed here, since the test above has already established that the
      // answer claims a build.
      if (auto mismatch = verifyLayerMetadataMatches(*bridge, Json{{"overviewsBuilt", true}},
                                                     unconfirmed, keys, id))
        return *mismatch;
      // A second, separate snapshot. Its failure carries the bare value in place of a map of keys,
      // or null when the layer or the key is missing.
      const std::optional<LayerSummary> layer = layerByIdFromBridge(*bridge, id);
      const Json* built = layer ? jsonField(layer->metadata, "overviewsBuilt") : nullptr;
      if (!built || *built != Json(true)) {
        return ToolResult::failure(unconfirmed, Json{{"layer_id", toStd(id)},
                                                     {"expected", true},
                                                     {"actual", built ? *built : Json(nullptr)}});
      }
      return ToolResult::success(QStringLiteral("影像金字塔已构建。"), *answer);
    });
  }
};

// The last steps of a tool that derives a marked raster product: the product's layer must be on
// the map and carry the operation and fingerprint it was asked for.
struct ProductTexts {
  QString none;      // the map answered nothing
  QString missing;   // no layer under the answered id
  QString unmarked;  // the layer lacks the marks
  QString success;
};

// Follows the answer to an id, the id to a layer on the map, and the layer to its marks; each
// broken link has its own failure text. The running operation was given neither the operation name
// nor the fingerprint, so the marks on the layer must independently equal the values the caller
// built. Changing how a caller builds either one breaks this match even when the product itself is
// fine.
QFuture<ToolResult> derivedProduct(AgentMapBridge& map, QFuture<Answer> running,
                                   const QString& operation, const QString& fingerprint,
                                   const ProductTexts& texts) {
  AgentMapBridge* bridge = &map;
  return running.then(QtFuture::Launch::Sync, [bridge, operation, fingerprint,
                                               texts](Answer answer) {
    if (!answer) return ToolResult::failure(texts.none);
    const std::optional<QString> newId = resultLayerIdFrom(*answer);
    // With no id in the answer the lookup is skipped, and the failure below reports a null
    // expected_layer_id.
    const std::optional<LayerSummary> layer =
        newId ? layerByIdFromBridge(*bridge, *newId) : std::nullopt;
    if (!layer) {
      return ToolResult::failure(texts.missing, Json{{"expected_layer_id", orNull(newId)}});
    }
    // Both marks are needed. The operation alone would accept a hillshade made from a different
    // source.
    if (textEquals(layer->metadata, "agentOperation", operation) &&
        textEquals(layer->metadata, "agentFingerprint", fingerprint))
      return ToolResult::success(texts.success, *answer);
    // The id can be dereferenced here because a layer was found through it.
    return ToolResult::failure(texts.unmarked, Json{{"expected_layer_id", toStd(*newId)},
                                                    {"expected_fingerprint", toStd(fingerprint)}});
  });
}

// Derives a hillshade layer from an elevation raster, or hands back an earlier one made from the
// same source.
class GenerateHillshadeTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("generate_hillshade"); }
  QString description() const override {
    return QStringLiteral("根据已加载 DEM 影像生成山体阴影，并作为新影像图层加入地图。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", kDemLayerId)}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    if (id.isEmpty()) return ready(ToolResult::failure(demIdMissing()));
    AgentMapBridge& map = context.requireBridge();
    // One snapshot serves both the source identity and the search for an earlier result, so the
    // two are based on the same state of the map.
    const MapSnapshot snapshot = map.snapshot();
    const QString operation = QStringLiteral("generate_hillshade");
    Json fingerprintArgs = Json::object();
    // The source identity is the only argument in the fingerprint, as a hillshade request has no
    // other setting. A new parameter would have to be added here, or requests that differ only in
    // it would share a fingerprint.
    fingerprintArgs["layer"] = toolbar_tools::_sourceIdentityForToolbarResult(snapshot, id);
    const QString fingerprint = agentResultFingerprint(operation, fingerprintArgs);
    // Has to come before generateHillshade is called. Otherwise a repeated request would start the
    // work again although its result is already on the map.
    if (auto reused = reuseExistingResultLayer(map, snapshot, operation, fingerprint))
      return ready(*reused);
    return derivedProduct(map, map.generateHillshade(id), operation, fingerprint,
                          {QStringLiteral("山体阴影生成失败：影像不存在或缺少源文件。"),
                           QStringLiteral("已发起山体阴影生成，但未能确认新图层已加入地图。"),
                           QStringLiteral("已发起山体阴影生成，但未能确认结果图层来源标记。"),
                           QStringLiteral("已生成山体阴影图层。")});
  }
};

// Derives slope or aspect through the same steps as the hillshade tool, with the mode as an
// additional part of the fingerprint.
class TerrainDerivativeTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("terrain_analysis"); }
  QString description() const override {
    return QStringLiteral(
        "根据已加载 DEM 影像做坡度或坡向分析，结果作为新影像图层加入地图。坡度单位为度；坡向为正"
        "北 0 度顺时针方位角。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", kDemLayerId)},
                       {"mode", enumProperty({"slope", "aspect"}, "slope=坡度，aspect=坡向")}},
                  {"layer_id", "mode"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    const QString mode = trimmedText(args, "mode");
    if (id.isEmpty()) return ready(ToolResult::failure(demIdMissing()));
    // The text must match exactly after trimming, so "Slope" is refused. From here on anything
    // that is not slope is aspect, which the label below relies on.
    if (mode != QLatin1String("slope") && mode != QLatin1String("aspect"))
      return ready(
          ToolResult::failure(QStringLiteral("mode 仅支持 slope（坡度）或 aspect（坡向）。")));
    const QString label =
        mode == QLatin1String("slope") ? QStringLiteral("坡度") : QStringLiteral("坡向");
    AgentMapBridge& map = context.requireBridge();
    const MapSnapshot snapshot = map.snapshot();
    // This differs from the tool's own name. It is the value compared with the layer's
    // agentOperation mark, so it cannot be exchanged for name() without failing that comparison.
    const QString operation = QStringLiteral("terrain_derivative");
    Json fingerprintArgs = Json::object();
    fingerprintArgs["layer"] = toolbar_tools::_sourceIdentityForToolbarResult(snapshot, id);
    // Without the mode, slope and aspect of one raster would share a fingerprint, and a request
    // for aspect could be answered with the existing slope layer.
    fingerprintArgs["mode"] = toStd(mode);
    const QString fingerprint = agentResultFingerprint(operation, fingerprintArgs);
    if (auto reused = reuseExistingResultLayer(map, snapshot, operation, fingerprint))
      return ready(*reused);
    // The label is set into shared sentences, so slope gives "已完成坡度分析并加入地图。" and aspect the same
    // sentence with its own word.
    return derivedProduct(
        map, map.terrainDerivative(id, mode), operation, fingerprint,
        {label + QStringLiteral("分析失败：影像不存在或缺少源文件。"),
         QStringLiteral("已发起") + label + QStringLiteral("分析，但未能确认新图层已加入地图。"),
         QStringLiteral("已发起") + label + QStringLiteral("分析，但未能确认结果图层来源标记。"),
         QStringLiteral("已完成") + label + QStringLiteral("分析并加入地图。")});
  }
};

// Generates contour lines as a vector layer. It makes no search for an earlier result, so each
// accepted request starts a new run, and confirmation asks only whether the new layer is on the
// map.
class GenerateContourTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("generate_contours"); }
  QString description() const override {
    return QStringLiteral(
        "根据已加载 DEM 影像按指定等高距生成等高线，结果作为新矢量图层加入地图，高程写入 ELEV "
        "字段。");
  }
  Json parameters() const override {
    return schema(
        Json{{"layer_id", property("string", kDemLayerId)},
             {"interval", property("number", "等高距（米），须大于 0，如 10 表示每 10 米一条")},
             {"base", property("number", "等高线起算基准（米），默认 0")}},
        {"layer_id", "interval"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    if (id.isEmpty()) return ready(ToolResult::failure(demIdMissing()));
    // A missing interval becomes 0 and is refused together with zero, negative and NaN values by
    // the one test below.
    const double interval = tool_args::optionalNumber(args, "interval").value_or(0);
    if (!(interval > 0))
      return ready(ToolResult::failure(QStringLiteral("等高距必须大于 0（米）。")));
    // Unlike the interval, the base is not restricted: 0 and negative heights are passed on as
    // given.
    const double base = tool_args::optionalNumber(args, "base").value_or(0);
    AgentMapBridge& map = context.requireBridge();
    AgentMapBridge* bridge = &map;
    // The base goes before the interval here. Both are doubles, so swapping them would compile and
    // silently produce other contours.
    return map.generateContour(id, base, interval)
        .then(QtFuture::Launch::Sync, [bridge, interval](Answer answer) {
          if (!answer) {
            return ToolResult::failure(
                QStringLiteral("等高线生成失败：影像不存在、缺少源文件或不含有效高程。"));
          }
          // The new layer's id is under "new_layer_id" in this answer, whereas duplication reports
          // it under "layer_id".
          const std::optional<QString> newId = _stringValue(*answer, "new_layer_id");
          if (newId && layerByIdFromBridge(*bridge, *newId)) {
            // The interval is written with at least one decimal, so 10 reads "已按 10.0
            // 米等高距生成等高线图层。".
            return ToolResult::success(QStringLiteral("已按 ") + realText(interval) +
                                           QStringLiteral(" 米等高距生成等高线图层。"),
                                       *answer);
          }
          return ToolResult::failure(
              QStringLiteral("已发起等高线生成，但未能确认新图层已加入地图。"),
              Json{{"expected_layer_id", orNull(newId)}});
        });
  }
};

// Switches elevation colouring on or off, or toggles it. The continuation captures nothing and
// reads no snapshot: the answer itself decides the result.
class SetElevationColoringTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_elevation_coloring"); }
  QString description() const override {
    return QStringLiteral(
        "开启/关闭 DEM 影像的高程着色显示（按高程配色并叠加地形明暗），可选择配色方案与是否叠加"
        "地形明暗。仅改变显示效果，不生成新图层。");
  }
  Json parameters() const override {
    return schema(
        Json{{"layer_id", property("string", kDemLayerId)},
             {"enabled", property("boolean", "true=开启，false=关闭；省略则切换当前状态")},
             {"ramp", enumProperty({"terrain", "spectral", "gray", "bluyl"},
                                   "配色方案：terrain=地形，spectral=光谱，gray=灰度，bluyl=蓝黄")},
             {"hillshade", property("boolean", "是否叠加地形明暗（默认开启）")}},
        {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    if (id.isEmpty()) return ready(ToolResult::failure(demIdMissing()));
    AgentMapBridge& map = context.requireBridge();
    // An absent value is passed on as absent, because omitting it asks the map to toggle. Filling
    // in a default here would turn each toggle into a fixed state.
    const std::optional<bool> enabled = tool_args::strictBool(args, "enabled");
    const std::optional<bool> hillshade = tool_args::strictBool(args, "hillshade");
    std::optional<QString> ramp = tool_args::optionalText(args, "ramp");
    // Trimming applies only to a ramp that was given; an absent one stays absent and is not turned
    // into empty text.
    if (ramp) ramp = ramp->trimmed();
    return map.setElevationColoring(id, enabled, hillshade, ramp)
        .then(QtFuture::Launch::Sync, [](Answer answer) {
          if (!answer) {
            return ToolResult::failure(
                QStringLiteral("高程着色设置失败：影像不存在或缺少源文件。"));
          }
          // Must be tested before "enabled" is read. An answer that carries this reason without a
          // true "enabled" would otherwise be reported as colouring successfully switched off.
          if (textEquals(*answer, "reason", QStringLiteral("no_valid_elevation"))) {
            return ToolResult::failure(QStringLiteral("该影像不含有效高程数据，无法做高程着色。"),
                                       *answer);
          }
          // The wording follows the state in the answer and not the argument, since after a toggle
          // only the answer tells which way it went.
          return ToolResult::success(isTrue(*answer, "enabled")
                                         ? QStringLiteral("已开启高程着色显示。")
                                         : QStringLiteral("已关闭高程着色显示。"),
                                     *answer);
        });
  }
};

// ---- Layer management ----------------------------------------------------------------------

class RenameLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("rename_layer"); }
  QString description() const override {
    return QStringLiteral("重命名已加载的图层，适用于矢量、影像和本地瓦片图层。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "图层 id")},
                       {"name", property("string", "新的图层名称")}},
                  {"layer_id", "name"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    const QString newName = trimmedText(args, "name");
    // Both texts are already trimmed, so a name made of spaces is refused as missing.
    if (id.isEmpty() || newName.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("需要提供图层 id 和新的图层名称。")));
    AgentMapBridge& map = context.requireBridge();
    // The rename answers at once with a bool, so unlike the tools that wait for the map this one
    // finishes within the call and needs no continuation.
    if (!map.renameLayer(id, newName))
      return ready(ToolResult::failure(QStringLiteral("没有找到可重命名的图层。")));
    // The snapshot is taken after the rename, and the lookup also tries the new name in case the
    // entry's id changed along with it.
    const std::optional<LayerSummary> layer = renamedLayer(map.snapshot(), id, newName);
    if (layer && layer->name == newName) {
      return ready(ToolResult::success(QStringLiteral("已重命名图层。"),
                                       Json{{"layer_id", toStd(id)}, {"name", toStd(newName)}}));
    }
    Json data{{"layer_id", toStd(id)}, {"expected_name", toStd(newName)}};
    // Left out when no entry was found, which lets the reader tell a layer that kept another name
    // from one that could not be found.
    if (layer) data["actual_name"] = toStd(layer->name);
    return ready(ToolResult::failure(QStringLiteral("已发起重命名操作，但未能确认图层名称已更新。"),
                                     std::move(data)));
  }
};

// Copies a vector layer into a new one, unless an earlier copy with the same fingerprint can be
// reused.
class DuplicateLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("duplicate_layer"); }
  QString description() const override {
    return QStringLiteral("把矢量图层复制为一个新的内存图层，保留当前全部要素和属性。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "矢量图层 id")}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    if (id.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要提供图层 id。")));
    AgentMapBridge& map = context.requireBridge();
    const MapSnapshot snapshot = map.snapshot();
    const QString operation = QStringLiteral("duplicate_layer");
    Json fingerprintArgs = Json::object();
    // Uses the common identity alone, without the source path that the raster products add to
    // theirs.
    fingerprintArgs["layer"] = sourceLayerIdentityForResult(snapshot, id);
    if (auto reused = reuseExistingResultLayer(map, snapshot, operation,
                                               agentResultFingerprint(operation, fingerprintArgs)))
      return ready(*reused);
    AgentMapBridge* bridge = &map;
    return map.duplicateLayer(id).then(QtFuture::Launch::Sync, [bridge](Answer answer) {
      if (!answer)
        return ToolResult::failure(QStringLiteral("复制失败：图层不存在或不是矢量图层。"));
      // In this answer "layer_id" names the copy. The source id is not captured, so the check
      // cannot confirm the original by mistake.
      const std::optional<QString> newId = _stringValue(*answer, "layer_id");
      if (newId && layerByIdFromBridge(*bridge, *newId))
        return ToolResult::success(QStringLiteral("已复制图层。"), *answer);
      return ToolResult::failure(QStringLiteral("已发起复制图层操作，但未能确认新图层已加入地图。"),
                                 Json{{"expected_layer_id", orNull(newId)}});
    });
  }
};

// Renames several layers to a prefix plus a running number. The expected names are worked out
// before the call and compared one by one with the map afterwards.
class BatchRenameLayersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("batch_rename_layers"); }
  QString description() const override {
    return QStringLiteral("批量重命名图层。可显式传 layer_ids；不传时默认使用当前图层面板多选。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_ids",
                        {{"type", "array"},
                         {"items", {{"type", "string"}}},
                         {"description", "要重命名的图层 id 列表；省略则使用当前多选图层"}}},
                       {"prefix", property("string", "新名称前缀，会自动追加序号")},
                       {"start_index", property("integer", "起始序号，默认 1")}},
                  {"prefix"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString prefix = trimmedText(args, "prefix");
    const int startIndex = tool_args::integer(args, "start_index", 1);
    QStringList ids;
    if (const Json* list = jsonField(args, "layer_ids"); list && list->is_array()) {
      for (const Json& entry : *list) {
        // An entry that is not text is taken by its JSON text, so 7 and "7" name the same layer.
        // Blank entries are dropped and use up no number.
        const QString id =
            (entry.is_string() ? fromStd(entry.get<std::string>()) : fromStd(entry.dump()))
                .trimmed();
        if (!id.isEmpty()) ids << id;
      }
    }
    AgentMapBridge& map = context.requireBridge();
    // The panel selection steps in whenever no usable id is left, which includes a list made up
    // only of blanks. A single given id is not topped up from the selection and fails the count
    // below.
    if (ids.isEmpty()) ids = map.snapshot().selectedLayerIds;
    if (prefix.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要提供新名称前缀。")));
    // Counts the positions in the list and not the distinct layers, so one id listed twice passes.
    if (ids.size() < 2) {
      return ready(
          ToolResult::failure(QStringLiteral("请提供至少两个图层 id，或先在图层面板中多选图层。")));
    }
    // Every position counts, so an id the map passes over shows up as a mismatch; an id listed
    // twice keeps its first place and takes its later number.
    Json expected = Json::object();
    // With prefix "P", start 3 and ids a, b, the expected names are "P3" and "P4"; for a, b, a the
    // layer a ends at "P5". The sum is made in 64 bits, so a start index near the int maximum does
    // not overflow. This numbering has to stay in step with renameLayers, or correct renames would
    // be reported as mismatches.
    for (qsizetype p = 0; p < ids.size(); ++p)
      expected[toStd(ids[p])] = toStd(prefix + QString::number(qint64(startIndex) + p));
    AgentMapBridge* bridge = &map;
    return map.renameLayers(ids, prefix, startIndex)
        .then(QtFuture::Launch::Sync, [bridge, expected](Answer answer) {
          if (!answer) {
            return ToolResult::failure(QStringLiteral("批量重命名失败：没有找到可重命名的图层。"));
          }
          // One snapshot taken after the whole batch serves all the lookups, so the names are
          // compared against a single state of the map.
          const MapSnapshot snapshot = bridge->snapshot();
          Json mismatches = Json::array();
          for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString id = fromStd(it.key());
            const QString name = fromStd(it.value().get<std::string>());
            const std::optional<LayerSummary> layer = renamedLayer(snapshot, id, name);
            // A match is skipped and the loop goes on, so the failure lists each layer that
            // differs and not just the first. One mismatch is enough to fail the batch, even
            // though other layers may have been renamed.
            if (layer && layer->name == name) continue;
            Json entry{{"layer_id", toStd(id)}, {"expected_name", toStd(name)}};
            if (layer) entry["actual_name"] = toStd(layer->name);
            mismatches.push_back(std::move(entry));
          }
          if (!mismatches.empty()) {
            return ToolResult::failure(
                QStringLiteral("已发起批量重命名操作，但未能确认图层名称已更新。"),
                Json{{"expected_names", expected}, {"mismatches", std::move(mismatches)}});
          }
          return ToolResult::success(QStringLiteral("已批量重命名图层。"), *answer);
        });
  }
};

// Adds, renames or deletes a field of a vector layer, then confirms the change from the layer's
// list of field names.
class ManageFieldsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("manage_fields"); }
  QString description() const override {
    return QStringLiteral(
        "管理矢量图层字段：新增字段、重命名字段、删除字段。会改变当前内存图层结构。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "矢量图层 id")},
                       {"op", enumProperty({"add", "rename", "delete"},
                                           "字段操作：add 新增，rename 重命名，delete 删除")},
                       {"field", property("string", "字段名")},
                       {"new_name", property("string", "重命名后的字段名，仅 op=rename 时需要")}},
                  {"layer_id", "op", "field"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = trimmedText(args, "layer_id");
    const QString op = trimmedText(args, "op");
    const QString field = trimmedText(args, "field");
    // An empty optional stands for both a missing and a blank new name, so the rename test below
    // covers the two cases at once.
    std::optional<QString> newName;
    if (const QString given = trimmedText(args, "new_name"); !given.isEmpty()) newName = given;
    if (id.isEmpty() || op.isEmpty() || field.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("需要提供图层 id、操作类型和字段名。")));
    QString opLabel;
    if (op == QLatin1String("add")) {
      opLabel = QStringLiteral("新增");
    } else if (op == QLatin1String("rename")) {
      opLabel = QStringLiteral("重命名");
    } else if (op == QLatin1String("delete")) {
      opLabel = QStringLiteral("删除");
    } else {
      // Any other operation stops here, so the code below can rely on one of the three names and
      // on a label being set.
      return ready(ToolResult::failure(QStringLiteral("字段操作类型无效。")));
    }
    if (op == QLatin1String("rename") && !newName)
      return ready(ToolResult::failure(QStringLiteral("重命名字段需要提供 new_name。")));
    AgentMapBridge& map = context.requireBridge();
    // Asked before manageField is called, so a layer with an edit in progress is refused with its
    // fields unchanged.
    if (map.hasActiveEditSessionForLayer(id)) {
      return ready(ToolResult::failure(
          QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。")));
    }
    AgentMapBridge* bridge = &map;
    // The new name is handed over for each operation when it was given, but only a rename requires
    // it and only a rename is checked against it.
    return map.manageField(id, op, field, newName)
        .then(QtFuture::Launch::Sync, [bridge, id, op, field, newName, opLabel](Answer answer) {
          if (!answer) {
            return ToolResult::failure(
                QStringLiteral("字段操作失败：图层不存在、不是矢量图层，或字段条件不满足。"));
          }
          const std::optional<LayerSummary> layer = layerByIdFromBridge(*bridge, id);
          // An answer from the map is not yet success: the field names of a fresh summary must
          // show the change.
          if (toolbar_tools::_fieldOperationApplied(layer, field, newName, op))
            return ToolResult::success(QStringLiteral("已") + opLabel + QStringLiteral("字段。"),
                                       *answer);
          Json data{{"layer_id", toStd(id)}, {"op", toStd(op)}, {"field", toStd(field)}};
          if (newName) data["new_name"] = toStd(*newName);
          // The list of fields is added only when the layer was found. An empty list therefore
          // means a layer without fields, and a missing one means no layer.
          if (layer) {
            Json fields = Json::array();
            for (const QString& f : layer->fieldNames) fields.push_back(toStd(f));
            data["fields"] = std::move(fields);
          }
          return ToolResult::failure(QStringLiteral("已发起字段操作，但未能确认字段列表已更新。"),
                                     std::move(data));
        });
  }
};

// Creates one instance and registers it under its own name(). The factory hands out that same
// shared object each time, so a tool must keep nothing of a call in its members; what a call needs
// travels in locals and captures.
template <typename T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// The tool classes are local to this source file, so this function is the only way they reach the
// registry. A new tool class needs its line here before the agent can be offered it.
void provideToolbarTools() {
  provide<SetRasterDisplayTool>();
  provide<BuildRasterOverviewsTool>();
  provide<GenerateHillshadeTool>();
  provide<TerrainDerivativeTool>();
  provide<GenerateContourTool>();
  provide<SetElevationColoringTool>();
  provide<RenameLayerTool>();
  provide<DuplicateLayerTool>();
  provide<BatchRenameLayersTool>();
  provide<ManageFieldsTool>();
}

}  // namespace terrakit
