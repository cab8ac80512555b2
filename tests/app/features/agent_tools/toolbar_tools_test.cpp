// The raster, elevation and layer-management tools on an in-memory map: their argument checks
// come first, each change is confirmed on a fresh snapshot, and hillshades, terrain products and
// copies an identical earlier request made are switched to instead of being made again.
#include "features/agent_tools/toolbar_tools.h"
#include "core/agent/result_layer_identity.h"
#include "features/layers/geojson_writer.h"
#include "tool_fixture.h"

#include <QFileInfo>

#include <algorithm>

using namespace terrakit;
using namespace terrakit::test;

namespace {

using Answer = std::optional<Json>;

// The map with the raster and layer operations the toolbar tools call. Rasters keep their
// display values in their snapshot metadata, as the map reports them; products go on top with
// the marks the map writes, fingerprinted from the raster itself.
class ToolbarMap : public FakeMapBridge {
public:
  // State the layer summary has no room for, kept beside it under the same layer id. The defaults
  // describe an ordinary elevation raster with colouring off, so a test sets just the flag that
  // makes its raster special.
  struct Raster {
    bool elevation = true;       // holds valid heights
    bool highResSource = true;   // has a full-resolution source for a pyramid
    bool overviewLevels = true;  // a pyramid run makes levels
    // Set the first time colouring is switched on with valid heights and never cleared here. From
    // then on setElevationColoring() no longer looks at the elevation flag, so switching off and
    // on again skips that check.
    bool elevationOpen = false;
    // The current on/off state. A colouring request that names no state flips this value, so two
    // bare requests in a row turn the colours on and then off.
    bool coloring = false;
    QString ramp = QStringLiteral("terrain");
    bool hillshade = true;
  };
  // Keyed by layer id. Indexing a non-const QHash adds a default entry for an unknown key, so the
  // operations first make sure that the raster layer exists and only then read or change its
  // entry.
  QHash<QString, Raster> rasters;

  // ---- failure injection ----
  bool ignoreDisplay = false;       // display changes are answered but not stored
  // The answer still says built, so a tool that trusted the answer would report success. Only a
  // look at overviewsBuilt in a fresh snapshot shows the difference.
  bool ignoreOverviewMark = false;  // the pyramid is answered as built but not noted
  // Affects what goes through product(): hillshades, slopes and aspects. Contours have empty
  // metadata either way, and copies keep their marks.
  bool unmarkedProducts = false;    // products come without their result marks
  // Applied in addOnTop(), so it covers DEM products, contours and vector copies alike. The list,
  // the active layer and the selection stay as they were, while the answer names an id that cannot
  // be found.
  bool dropNewLayers = false;       // a new layer id is answered but no layer is added
  bool ignoreRenames = false;       // renames are answered but change nothing
  // The checks on the field names still run and can still refuse. When they pass, the answer lists
  // the fields as they would have become, while the layer keeps the old list.
  bool ignoreFieldChanges = false;  // field operations are answered but change nothing
  // Compared with the requested id, so at most one layer is being edited at a time. manageField()
  // refuses the same layer too, but without a reason, which is why the tool has to ask about the
  // session itself to give its own message.
  QString editingLayerId;

  // ---- what was asked ----
  int productFiles = 0;  // files the DEM products and copies wrote

  // Adds the layer and fills both places a raster lives in: the summary's metadata and the rasters
  // table. The returned reference points into the layer list, so use it at once and do not keep it
  // while layers are added or moved.
  LayerSummary& addRasterLayer(const QString& id, const QString& name, const QString& path,
                               bool elevation = true) {
    LayerSummary& l = addLayer(id, name, "raster");
    // The three display keys must be present from the start, because setRasterDisplay() reads them
    // with get<>(), which throws on a null value. They start at the same values a reset restores:
    // 0, 1 and false.
    l.metadata = Json{
        {"sourcePath", toStd(path)}, {"brightness", 0.0}, {"contrast", 1.0}, {"grayscale", false}};
    rasters[id].elevation = elevation;
    return l;
  }

  // False means an unknown layer or a blank name. With ignoreRenames the answer is still true, so
  // the caller can learn of the unchanged name only by reading the layer again.
  bool renameLayer(const QString& id, const QString& newName) override {
    LayerSummary* l = layer(id);
    const QString name = newName.trimmed();
    if (!l || name.isEmpty()) return false;
    if (!ignoreRenames) rename(*l, name);
    return true;
  }

  // Numbers the layers it finds in the order of the ids, not in list order. Ids a, x, b with start
  // 1 and no layer x give a the number 1 and b the number 2, because the unknown id uses up no
  // number.
  QFuture<Answer> renameLayers(const QStringList& ids, const QString& prefix,
                               int startIndex) override {
    const QString stem = prefix.trimmed();
    if (stem.isEmpty()) return none();
    Json names = Json::array();
    // Wider than the int it starts from, so counting up from a start near the int limit does not
    // overflow.
    qint64 n = startIndex;
    for (const QString& id : ids) {
      LayerSummary* l = layer(id);
      // Leaves before n is advanced, which is what closes the gap in the numbering. The tool's
      // expected names count each id, so a skipped id also shifts the layers after it out of line.
      if (!l) continue;
      const QString name = stem + QString::number(n++);
      if (!ignoreRenames) rename(*l, name);
      names.push_back(toStd(name));
    }
    // No layer found gives no answer at all instead of an answer with zero renames, so the tool
    // can tell a failed request from one that ran.
    if (names.empty()) return none();
    return ready(Json{{"renamed", names.size()}, {"names", names}});
  }

  // Copies vector layers with at least one feature; rasters, tiles, empty layers and unknown ids
  // give no answer. The new layer carries a fingerprint of its source, which lets a later
  // identical request find it.
  QFuture<Answer> duplicateLayer(const QString& id) override {
    const LayerSummary* source = layer(id);
    if (!source || !isVector(*source) || source->featureCount == 0) return none();
    // A copy by value is needed here: source points into the layer list, and addOnTop() appends to
    // that list and moves entries, after which the pointer would no longer denote the source.
    const LayerSummary copyOf = *source;
    // The fingerprint covers the identity of the source as its summary gives it now. When the
    // content signature in the metadata changes, say from 3:1 to 3:2, the identity differs and the
    // old copy no longer matches.
    const Json args{{"layer", agentLayerIdentityFromSummary(copyOf)}};
    const QString newId = addOnTop(
        copyOf.name + QStringLiteral("_副本"), "vector",
        agentResultMetadata("duplicate_layer", agentResultFingerprint("duplicate_layer", args)));
    // Looked up afresh by id, and null when dropNewLayers kept the layer out. The answer below is
    // sent either way, with an id that then leads nowhere.
    if (LayerSummary* copy = layer(newId)) {
      copy->featureCount = copyOf.featureCount;
      copy->fieldNames = copyOf.fieldNames;
    }
    return ready(Json{{"layer_id", toStd(newId)},
                      {"name", toStd(copyOf.name + QStringLiteral("_副本"))},
                      {"feature_count", copyOf.featureCount}});
  }

  bool hasActiveEditSessionForLayer(const QString& layerId) override {
    return layerId == editingLayerId;
  }

  // Checks the request, works out the new field list and answers with the whole of it. Every
  // refusal is the same empty answer, so the tool cannot learn from it which condition failed.
  QFuture<Answer> manageField(const QString& layerId, const QString& op, const QString& field,
                              const std::optional<QString>& newName) override {
    LayerSummary* l = layer(layerId);
    const QString f = field.trimmed();
    const QString to = newName.value_or(QString()).trimmed();
    if (!l || !isVector(*l) || layerId == editingLayerId || f.isEmpty()) return none();
    // Changes are made on a copy and stored only after all checks have passed, so a refused
    // operation leaves the layer's fields untouched.
    QStringList fields = l->fieldNames;
    if (op == QLatin1String("add")) {
      if (fields.contains(f)) return none();
      fields << f;
    } else if (op == QLatin1String("rename")) {
      // The new name must not be taken by any field, the renamed one included. Renaming MJ to MJ
      // is therefore refused, because the list already contains MJ.
      if (to.isEmpty() || !fields.contains(f) || fields.contains(to)) return none();
      // Replaces the entry at its own index, so the column keeps its place: XBH, MJ, DL becomes
      // XBH, 面积, DL.
      fields[fields.indexOf(f)] = to;
    } else if (op == QLatin1String("delete")) {
      if (!fields.removeOne(f)) return none();
    } else {
      return none();
    }
    if (!ignoreFieldChanges) l->fieldNames = fields;
    Json list = Json::array();
    for (const QString& name : fields) list.push_back(toStd(name));
    Json out{{"layer_id", toStd(layerId)}, {"op", toStd(op)}, {"field", toStd(f)}};
    if (!to.isEmpty()) out["new_name"] = toStd(to);
    out["field_count"] = fields.size();
    out["fields"] = list;
    return ready(out);
  }

  // A value that is not given keeps its current setting, and reset takes precedence over all
  // three. The answer is built from the resulting state, not from the request, so it also reports
  // settings the call did not touch.
  QFuture<Answer> setRasterDisplay(const QString& layerId, std::optional<double> brightness,
                                   std::optional<double> contrast, std::optional<bool> grayscale,
                                   bool reset) override {
    LayerSummary* l = raster(layerId);
    if (!l) return none();
    double b = l->metadata["brightness"].get<double>();
    double c = l->metadata["contrast"].get<double>();
    bool g = l->metadata["grayscale"].get<bool>();
    if (reset) {
      b = 0;
      c = 1;
      g = false;
    } else {
      // The tool refuses values out of range before it gets here. A direct call with brightness
      // 1.5 would be stored as 1.0, and contrast -0.1 as 0.0.
      if (brightness) b = std::clamp(*brightness, -1.0, 1.0);
      if (contrast) c = std::clamp(*contrast, 0.0, 2.0);
      if (grayscale) g = *grayscale;
    }
    // The values in this answer are also the ones stored below. Both sides have gone through the
    // same rounding, so a comparison of the answer with a fresh snapshot does not fail on trailing
    // digits.
    const Json answer{{"layer_id", toStd(layerId)},
                      {"brightness", roundedForJson(b, 3)},
                      {"contrast", roundedForJson(c, 3)},
                      {"grayscale", g}};
    if (!ignoreDisplay) {
      for (const char* key : {"brightness", "contrast", "grayscale"})
        l->metadata[key] = answer[key];
    }
    return ready(answer);
  }

  // Three outcomes besides an unknown layer: no source, with built false and a reason; no levels
  // needed, with built false and no reason; and built true. The tool tells the two false cases
  // apart by the reason.
  QFuture<Answer> buildRasterOverviews(const QString& layerId) override {
    LayerSummary* l = raster(layerId);
    if (!l) return none();
    const Raster& r = rasters[layerId];
    if (!r.highResSource) {
      return ready(
          Json{{"layer_id", toStd(layerId)}, {"built", false}, {"reason", "no_high_res_source"}});
    }
    // Stores the outcome, so a raster that needed no levels gets overviewsBuilt set to false. The
    // key is absent until a build with a high-resolution source has run.
    if (!ignoreOverviewMark) l->metadata["overviewsBuilt"] = r.overviewLevels;
    return ready(Json{{"layer_id", toStd(layerId)}, {"built", r.overviewLevels}});
  }

  QFuture<Answer> generateHillshade(const QString& layerId) override {
    const LayerSummary* l = raster(layerId);
    if (!l) return none();
    // The operation name and the arguments must be the same as those the tool fingerprints for its
    // own search. With another key or another identity on either side, an existing hillshade would
    // not be recognised and would be made again.
    const QString id = product("generate_hillshade", Json{{"layer", identity(*l)}},
                               QStringLiteral("hillshade_1_") + stem(*l) + ".tif");
    return ready(Json{{"source_layer_id", toStd(layerId)},
                      {"new_layer_id", toStd(id)},
                      {"path", toStd("/tmp/run/hillshade_1_" + stem(*l) + ".tif")}});
  }

  QFuture<Answer> terrainDerivative(const QString& layerId, const QString& mode) override {
    const LayerSummary* l = raster(layerId);
    if (!l || (mode != QLatin1String("slope") && mode != QLatin1String("aspect"))) return none();
    const QString label = mode == QLatin1String("slope") ? QStringLiteral("坡度") : "坡向";
    // The mode is part of the fingerprinted arguments, so slope and aspect of one raster are two
    // separate results. With the layer alone, the second request would be answered with the first
    // product.
    const QString id =
        product("terrain_derivative", Json{{"layer", identity(*l)}, {"mode", toStd(mode)}},
                label + QStringLiteral(" · ") + stem(*l));
    return ready(Json{{"source_layer_id", toStd(layerId)},
                      {"new_layer_id", toStd(id)},
                      {"mode", toStd(mode)},
                      {"path", toStd("/tmp/run/" + mode + "_1_" + stem(*l) + ".tif")}});
  }

  QFuture<Answer> generateContour(const QString& layerId, double base, double interval) override {
    (void)base;
    const LayerSummary* l = raster(layerId);
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // intervals: every comparison with NaN is false.
    if (!l || !(interval > 0) || !rasters[layerId].elevation) return none();
    std::string step;
    appendGeoJsonNumber(step, interval);
    QString text = fromStd(step);
    // Whole intervals lose their decimal in the layer name: 10.0 becomes 10, giving 等高线 10m, while
    // 2.5 and 0.25 end differently and stay as they are.
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    const QString name = QStringLiteral("等高线 ") + text + QStringLiteral("m · ") + stem(*l);
    // Counted here because contours do not pass through product(). They go straight to addOnTop()
    // with empty metadata, so they have no fingerprint by which a later request could find them.
    ++productFiles;
    const QString id = addOnTop(name, "vector", Json::object());
    return ready(Json{{"source_layer_id", toStd(layerId)},
                      {"new_layer_id", toStd(id)},
                      {"interval", interval},
                      {"path", toStd("/tmp/run/contour_1_" + stem(*l) + ".gpkg")}});
  }

  // Switches the colouring and answers with the full resulting state. Ramp and hillshade are
  // stored even when the call turns the colours off, and they stay in force for the next time they
  // are turned on.
  QFuture<Answer> setElevationColoring(const QString& layerId, std::optional<bool> enabled,
                                       std::optional<bool> hillshade,
                                       std::optional<QString> ramp) override {
    if (!raster(layerId)) return none();
    Raster& r = rasters[layerId];
    // A request without a state means the opposite of the current one. This is settled before the
    // elevation check, so a bare request on a photo counts as switching on and is refused.
    const bool wanted = enabled.value_or(!r.coloring);
    if (wanted && !r.elevationOpen) {
      // Returns before ramp, hillshade or the state are touched, so a refusal changes nothing. The
      // reason in the answer sets this case apart from an unknown layer, which gets an empty
      // answer.
      if (!r.elevation) {
        return ready(Json{
            {"layer_id", toStd(layerId)}, {"enabled", false}, {"reason", "no_valid_elevation"}});
      }
      r.elevationOpen = true;
    }
    r.coloring = wanted && r.elevationOpen;
    // A blank ramp counts as not given and keeps the ramp chosen earlier.
    if (ramp && !ramp->trimmed().isEmpty()) r.ramp = ramp->trimmed();
    if (hillshade) r.hillshade = *hillshade;
    return ready(Json{{"layer_id", toStd(layerId)},
                      {"enabled", r.coloring},
                      {"ramp", toStd(r.ramp)},
                      {"hillshade", r.hillshade}});
  }

private:
  static QFuture<Answer> ready(Json answer) { return QtFuture::makeReadyFuture(Answer(answer)); }
  static QFuture<Answer> none() { return QtFuture::makeReadyFuture(Answer()); }
  static bool isVector(const LayerSummary& l) {
    return l.geometryType != QLatin1String("Raster") && l.geometryType != QLatin1String("Tile");
  }
  // Null for an unknown id as well as for a vector or tile layer. The raster operations treat
  // these alike and give no answer.
  LayerSummary* raster(const QString& id) {
    LayerSummary* l = layer(id);
    return l && l->geometryType == QLatin1String("Raster") ? l : nullptr;
  }
  // Empty when the key is missing or is not a string, so callers have one case to check.
  static QString sourcePath(const LayerSummary& l) {
    const Json* path = jsonField(l.metadata, "sourcePath");
    return path && path->is_string() ? fromStd(path->get<std::string>()) : QString();
  }
  // The file name without its directory and last suffix: /data/北山.tif gives 北山, which is the part
  // that appears in product names.
  static QString stem(const LayerSummary& l) { return QFileInfo(sourcePath(l)).completeBaseName(); }
  // As the map builds it from the raster: its id, no features, "Raster" and its file.
  static Json identity(const LayerSummary& l) {
    Json id = agentLayerIdentity(l.id, std::nullopt, 0, QStringLiteral("Raster"));
    // A raster without a file gets no source_path key instead of an empty one, which is also how
    // the tool's own identity is built. A new file under the same id changes the fingerprint.
    if (!sourcePath(l).isEmpty()) id["source_path"] = toStd(sourcePath(l));
    return id;
  }
  // A tile entry's id is its name, so a rename moves it and the selection follows.
  void rename(LayerSummary& l, const QString& name) {
    // The old id is saved before it is overwritten, since the active layer and the selection are
    // still found by it. Without moving both, they would refer to an entry that no longer exists
    // under that id.
    l.name = name;
    if (l.geometryType != QLatin1String("Tile") || l.id == name) return;
    const QString old = l.id;
    l.id = name;
    if (activeLayerId == old) activeLayerId = name;
    const qsizetype at = selectedLayerIds.indexOf(old);
    if (at >= 0) selectedLayerIds[at] = name;
  }
  // A new entry on top, active and the only one selected; its id even when it is dropped.
  QString addOnTop(const QString& name, const char* kind, const Json& metadata) {
    // The number is taken even when the layer is then dropped, so no two answers share an id and a
    // lost layer cannot be mistaken for a later one.
    const QString id = QStringLiteral("new%1").arg(++_seq);
    if (dropNewLayers) return id;
    LayerSummary& l = kind == QLatin1String("raster") ? addLayer(id, name, "raster")
                                                      : addLayer(id, name, "vector", "LineString");
    // Must come before the move: the reference denotes the last place in the list, and once the
    // entries have shifted it would no longer denote the new layer.
    l.metadata = metadata;
    // Index 0 is the top of the list. Tests rely on this when they read map.layers[0] to get the
    // newest product.
    layers.move(layers.size() - 1, 0);
    activeLayerId = id;
    selectedLayerIds = {id};
    return id;
  }
  // The common end of hillshade, slope and aspect. Operation and arguments become the fingerprint
  // in the layer's metadata, the only thing a repeated request can recognise the product by.
  QString product(const QString& op, const Json& args, const QString& name) {
    // Goes up for each product asked of the map, even when its layer is dropped. Reusing an
    // existing layer does not come this way, so an unchanged count proves that nothing was
    // computed again.
    ++productFiles;
    return addOnTop(name, "raster",
                    unmarkedProducts ? Json::object()
                                     : agentResultMetadata(op, agentResultFingerprint(op, args)));
  }

  int _seq = 0;
};

// The fixture's calls go to this map instead of the plain one.
class ToolbarTools : public ToolFixture {
protected:
  // The base set-up runs first, so the pointer set here is the one that remains. The fixture, and
  // the map in it, is built anew for each test, so layers and failure switches never carry over.
  void SetUp() override {
    ToolFixture::SetUp();
    context.bridge = &map;
  }
  // Dereferences the lookup without a check, so the layer must already be on the map. The
  // reference allows a test to change the raster in place, for instance to give it another source
  // file.
  LayerSummary& raster(const char* id = "dem") { return *map.layer(QString::fromUtf8(id)); }
  // Returns a copy, so a value taken before a call can be compared with the state after it.
  Json metadata(const char* id) { return map.layer(QString::fromUtf8(id))->metadata; }

  ToolbarMap map;
};

// ---- helpers -----------------------------------------------------------------------------------

TEST(ToolbarToolHelpers, StringValueTrimsAndTurnsValuesIntoText) {
  // Blank text, null and a missing key all come out as no value, so callers need one check for all
  // three. Other types are turned into their text, 5 into "5", and a map that is not an object has
  // no values.
  const Json map{{"a", "  x "}, {"b", "   "}, {"c", nullptr}, {"d", 5}, {"e", true}};
  EXPECT_EQ(toolbar_tools::_stringValue(map, "a"), QStringLiteral("x"));
  EXPECT_EQ(toolbar_tools::_stringValue(map, "b"), std::nullopt);
  EXPECT_EQ(toolbar_tools::_stringValue(map, "c"), std::nullopt);
  EXPECT_EQ(toolbar_tools::_stringValue(map, "d"), QStringLiteral("5"));
  EXPECT_EQ(toolbar_tools::_stringValue(map, "e"), QStringLiteral("true"));
  EXPECT_EQ(toolbar_tools::_stringValue(map, "missing"), std::nullopt);
  EXPECT_EQ(toolbar_tools::_stringValue(Json(nullptr), "a"), std::nullopt);
}

// The helper judges only the resulting list, not whether a change took place. Renaming x to b
// counts as applied when x is absent and b present, even if x was never there.
TEST(ToolbarToolHelpers, FieldOperationAppliedReadsTheFieldList) {
  LayerSummary layer;
  layer.fieldNames = {"a", "b"};
  struct Case {
    const char* op;
    const char* field;
    std::optional<QString> newName;
    bool applied;
  };
  // With fields a and b, renaming a to b is not applied because a is still listed; renaming x to y
  // is not, because y is missing. A rename without a new name and an unknown operation are never
  // applied.
  const Case cases[] = {
      {"add", "a", std::nullopt, true},     {"add", "z", std::nullopt, false},
      {"rename", "x", QString("b"), true},  {"rename", "a", QString("b"), false},
      {"rename", "x", QString("y"), false}, {"rename", "x", QString(), false},
      {"rename", "x", std::nullopt, false}, {"delete", "z", std::nullopt, true},
      {"delete", "a", std::nullopt, false}, {"move", "z", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolbar_tools::_fieldOperationApplied(layer, c.field, c.newName, c.op), c.applied)
        << c.op << " " << c.field;
  }
  // Without a layer nothing is confirmed, not even a delete, although the field is certainly not
  // to be found.
  EXPECT_FALSE(toolbar_tools::_fieldOperationApplied(std::nullopt, "z", std::nullopt, "delete"));
}

TEST(ToolbarToolHelpers, RasterSourceIdentityAddsItsTrimmedFile) {
  MapSnapshot snapshot;
  LayerSummary dem;
  dem.id = "dem";
  dem.geometryType = "Raster";
  dem.metadata = Json{{"sourcePath", "  /data/北山.tif "}};
  LayerSummary bare = dem;
  bare.id = "bare";
  bare.metadata = Json{{"sourcePath", " "}};
  snapshot.layers = {dem, bare};
  // The comparison is on the dumped text, so it fixes the order of the keys as well as their
  // values. The path arrives trimmed, and the blank path of the next layer adds no key.
  EXPECT_EQ(toolbar_tools::_sourceIdentityForToolbarResult(snapshot, "dem").dump(),
            R"({"layer_id":"dem","feature_count":0,"geometry_type":"Raster",)"
            R"("source_path":"/data/北山.tif"})");
  EXPECT_EQ(toolbar_tools::_sourceIdentityForToolbarResult(snapshot, "bare").dump(),
            R"({"layer_id":"bare","feature_count":0,"geometry_type":"Raster"})");
  // A layer that is not in the snapshot still gives an identity, made of its id alone.
  EXPECT_EQ(toolbar_tools::_sourceIdentityForToolbarResult(snapshot, "gone").dump(),
            R"({"layer_id":"gone"})");
}

// ---- what the model sees
// -------------------------------------------------------------------------

TEST_F(ToolbarTools, TheTenToolsAreOfferedWithTheirRequiredArguments) {
  const QHash<QString, QStringList> required{
      {"set_raster_display", {"layer_id"}},
      {"build_raster_overviews", {"layer_id"}},
      {"generate_hillshade", {"layer_id"}},
      {"terrain_analysis", {"layer_id", "mode"}},
      {"generate_contours", {"layer_id", "interval"}},
      {"set_elevation_coloring", {"layer_id"}},
      {"rename_layer", {"layer_id", "name"}},
      {"duplicate_layer", {"layer_id"}},
      {"batch_rename_layers", {"prefix"}},
      {"manage_fields", {"layer_id", "op", "field"}},
  };
  for (auto it = required.cbegin(); it != required.cend(); ++it) {
    const AgentToolPtr tool = registry.lookup(it.key());
    // An assertion and not an expectation, because the tool is dereferenced on the next line.
    ASSERT_TRUE(tool) << it.key().toStdString();
    const Json params = tool->parameters();
    QStringList names;
    for (const Json& r : params["required"]) names << fromStd(r.get<std::string>());
    EXPECT_EQ(names, it.value()) << it.key().toStdString();
    EXPECT_FALSE(tool->description().isEmpty());
  }
  EXPECT_EQ(registry.lookup("terrain_analysis")->parameters()["properties"]["mode"]["enum"].dump(),
            R"(["slope","aspect"])");
  EXPECT_EQ(
      registry.lookup("set_elevation_coloring")->parameters()["properties"]["ramp"]["enum"].dump(),
      R"(["terrain","spectral","gray","bluyl"])");
  EXPECT_EQ(registry.lookup("manage_fields")->parameters()["properties"]["op"]["enum"].dump(),
            R"(["add","rename","delete"])");
}

// The pyramid build asks first (the policy table's verdict); a copy only reads.
TEST_F(ToolbarTools, PyramidsNeedApprovalAndCopiesDoNot) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  map.addLayer("v", "小班");
  // Asks the registered tool for its verdict without running it. The answer is a future, so it is
  // settled before its result is read.
  const auto verdict = [&](const char* name, const Json& args) {
    QFuture<ToolPreflight> f = registry.lookup(name)->preflight(args, context);
    settle(f);
    return f.result();
  };
  const ToolPreflight pyramid = verdict("build_raster_overviews", Json{{"layer_id", "dem"}});
  EXPECT_TRUE(pyramid.requiresApproval);
  EXPECT_EQ(pyramid.effectKind, ToolEffectKind::writeFile);
  EXPECT_EQ(pyramid.risk, ToolRiskLevel::high);
  const ToolPreflight copy = verdict("duplicate_layer", Json{{"layer_id", "v"}});
  EXPECT_FALSE(copy.requiresApproval);
  EXPECT_EQ(copy.effectKind, ToolEffectKind::read);
}

// ---- raster display and pyramids -------------------------------------------------------------

TEST_F(ToolbarTools, RasterDisplayChecksItsValuesBeforeAnyChange) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  const Json before = metadata("dem");
  struct Case {
    Json args;
    const char* summary;
  };
  // The blank id comes with a valid brightness and the out-of-range brightness with a valid
  // contrast, so each case has one fault. The limits themselves are allowed: -1.01 is refused, -1
  // would not be.
  const Case cases[] = {
      {Json{{"layer_id", " "}, {"brightness", 0.2}}, "需要提供影像图层 id。"},
      {Json{{"layer_id", "dem"}}, "需要提供至少一项显示参数，或设置 reset=true。"},
      {Json{{"layer_id", "dem"}, {"brightness", 1.5}}, "亮度范围应为 -1 到 1。"},
      {Json{{"layer_id", "dem"}, {"brightness", -1.01}, {"contrast", 1}}, "亮度范围应为 -1 到 1。"},
      {Json{{"layer_id", "dem"}, {"contrast", 2.5}}, "对比度范围应为 0 到 2。"},
      {Json{{"layer_id", "dem"}, {"contrast", -0.1}}, "对比度范围应为 0 到 2。"},
  };
  for (const Case& c : cases) {
    const ToolResult r = call("set_raster_display", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary)) << c.args.dump();
    // Argument faults are found before the map is needed.
    EXPECT_EQ(callWithoutMap("set_raster_display", c.args).summary, QString::fromUtf8(c.summary));
  }
  EXPECT_EQ(metadata("dem"), before);
  // A reset needs no display value to be a complete request, so it passes the argument checks and
  // fails only for want of a map.
  EXPECT_EQ(
      callWithoutMap("set_raster_display", Json{{"layer_id", "dem"}, {"reset", true}}).summary,
      kNoMap);
}

TEST_F(ToolbarTools, RasterDisplayChangesOnlyWhatIsGivenAndResetWins) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  ToolResult r = call("set_raster_display",
                      Json{{"layer_id", " dem "}, {"brightness", 0.3}, {"contrast", 1.2}});
  ASSERT_EQ(r.summary, QStringLiteral("已调整影像显示效果。"));
  EXPECT_EQ(r.data.dump(),
            R"({"layer_id":"dem","brightness":0.3,"contrast":1.2,"grayscale":false})");

  // Grey alone: brightness and contrast stay.
  r = call("set_raster_display", Json{{"layer_id", "dem"}, {"grayscale", true}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(metadata("dem")["brightness"], 0.3);
  EXPECT_EQ(metadata("dem")["contrast"], 1.2);
  EXPECT_EQ(metadata("dem")["grayscale"], true);

  // A reset ignores the brightness it is given.
  r = call("set_raster_display", Json{{"layer_id", "dem"}, {"reset", true}, {"brightness", 0.5}});
  // The brightness of 0.5 given along with the reset leaves no trace: all three values are back at
  // their defaults, including the grey set just before.
  EXPECT_EQ(r.summary, QStringLiteral("已调整影像显示效果。"));
  EXPECT_EQ(r.data.dump(),
            R"({"layer_id":"dem","brightness":0.0,"contrast":1.0,"grayscale":false})");
  EXPECT_EQ(metadata("dem")["brightness"], 0.0);
}

TEST_F(ToolbarTools, RasterDisplayNeedsARasterAndAConfirmedChange) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  map.addLayer("v", "小班");
  for (const char* id : {"v", "nope"}) {
    EXPECT_EQ(call("set_raster_display", Json{{"layer_id", id}, {"grayscale", true}}).summary,
              QStringLiteral("没有找到可调整显示效果的影像图层。"));
  }
  // The map now answers with -0.4 but keeps 0.0. The tool must notice this in the snapshot and
  // report both, the value it expected and the one it found.
  map.ignoreDisplay = true;
  const ToolResult r = call("set_raster_display", Json{{"layer_id", "dem"}, {"brightness", -0.4}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起影像显示调整，但未能确认显示参数已生效。"));
  EXPECT_EQ(r.data["expected"]["brightness"], -0.4);
  EXPECT_EQ(r.data["actual"]["brightness"], 0.0);
}

TEST_F(ToolbarTools, PyramidsAreBuiltOnlyFromAHighResolutionSource) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  map.addRasterLayer("small", "小图", "/data/small.tif");
  map.addRasterLayer("flat", "无需", "/data/flat.tif");
  map.rasters["small"].highResSource = false;
  map.rasters["flat"].overviewLevels = false;

  ToolResult r = call("build_raster_overviews", Json{{"layer_id", "small"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("该影像没有可用于构建金字塔的高清源，无法构建金字塔。"));
  EXPECT_EQ(r.data["reason"], "no_high_res_source");

  r = call("build_raster_overviews", Json{{"layer_id", "dem"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("影像金字塔已构建。"));
  EXPECT_EQ(r.data.dump(), R"({"layer_id":"dem","built":true})");
  EXPECT_EQ(metadata("dem")["overviewsBuilt"], true);
  // Once more on a pyramid that exists: at once the same answer.
  EXPECT_EQ(call("build_raster_overviews", Json{{"layer_id", "dem"}}).summary,
            QStringLiteral("影像金字塔已构建。"));

  // The map answers built false without a reason here, which the tool words as not needed, unlike
  // the missing source above.
  EXPECT_EQ(call("build_raster_overviews", Json{{"layer_id", "flat"}}).summary,
            QStringLiteral("该影像无需构建金字塔。"));
  EXPECT_EQ(call("build_raster_overviews", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("没有找到可构建金字塔的影像图层。"));
  EXPECT_EQ(call("build_raster_overviews", Json{{"layer_id", "  "}}).summary,
            QStringLiteral("需要提供影像图层 id。"));

  // A fresh raster is needed for this case: dem already has overviewsBuilt set to true from the
  // earlier build, so the missing mark would go unnoticed on it.
  map.addRasterLayer("quiet", "未记", "/data/quiet.tif");
  map.ignoreOverviewMark = true;
  r = call("build_raster_overviews", Json{{"layer_id", "quiet"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起金字塔构建，但未能确认图层金字塔状态已更新。"));
  EXPECT_EQ(r.data["expected"].dump(), R"({"overviewsBuilt":true})");
}

// ---- DEM products ------------------------------------------------------------------------------

TEST_F(ToolbarTools, ASecondIdenticalHillshadeSwitchesToTheFirst) {
  map.addRasterLayer("dem", "高程", "/data/北山.tif");
  const ToolResult first = call("generate_hillshade", Json{{"layer_id", "dem"}});
  ASSERT_EQ(first.summary, QStringLiteral("已生成山体阴影图层。"));
  const QString shade = fromStd(first.data["new_layer_id"].get<std::string>());
  EXPECT_EQ(first.data["source_layer_id"], "dem");
  EXPECT_EQ(map.productFiles, 1);

  // The new hillshade became active when it was made. Going back to the source first is what makes
  // the switch to the existing layer visible below.
  map.activeLayerId = QStringLiteral("dem");
  const qsizetype count = map.layers.size();
  // The id has a leading blank on purpose: it is trimmed before the fingerprint is made, so the
  // request still counts as the same one.
  const ToolResult again = call("generate_hillshade", Json{{"layer_id", " dem"}});
  EXPECT_EQ(again.status, ToolExecutionStatus::success);
  EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(again.data["reused"], true);
  EXPECT_EQ(again.data["layer"]["id"], shade.toStdString());
  EXPECT_EQ(map.productFiles, 1);  // nothing written
  EXPECT_EQ(map.layers.size(), count);
  EXPECT_EQ(map.activeLayerId, shade);

  // Without the first result the next call computes again.
  map.removeLayer(shade);
  EXPECT_EQ(call("generate_hillshade", Json{{"layer_id", "dem"}}).summary,
            QStringLiteral("已生成山体阴影图层。"));
  EXPECT_EQ(map.productFiles, 2);
}

TEST_F(ToolbarTools, SlopeAndAspectAreTwoProductsEachFoundAgain) {
  map.addRasterLayer("dem", "高程", "/data/北山.tif");
  const ToolResult slope = call("terrain_analysis", Json{{"layer_id", "dem"}, {"mode", "slope"}});
  EXPECT_EQ(slope.summary, QStringLiteral("已完成坡度分析并加入地图。"));
  const ToolResult aspect = call("terrain_analysis", Json{{"layer_id", "dem"}, {"mode", "aspect"}});
  EXPECT_EQ(aspect.summary, QStringLiteral("已完成坡向分析并加入地图。"));
  EXPECT_NE(slope.data["new_layer_id"], aspect.data["new_layer_id"]);
  // New layers go on top, so the aspect made last is at 0 and the slope has moved down to 1.
  EXPECT_EQ(map.layers[0].name, QStringLiteral("坡向 · 北山"));
  EXPECT_EQ(map.layers[1].name, QStringLiteral("坡度 · 北山"));

  const ToolResult again = call("terrain_analysis", Json{{"layer_id", "dem"}, {"mode", "slope"}});
  EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(again.data["layer"]["id"], slope.data["new_layer_id"]);
  EXPECT_EQ(map.productFiles, 2);
  // A hillshade is another operation: the slope does not stand in for it.
  EXPECT_EQ(call("generate_hillshade", Json{{"layer_id", "dem"}}).summary,
            QStringLiteral("已生成山体阴影图层。"));
}

// Another file under the same id is another source: its products are made anew.
TEST_F(ToolbarTools, TheSourceFileIsPartOfTheProductsFingerprint) {
  map.addRasterLayer("dem", "高程", "/data/a.tif");
  ASSERT_EQ(call("generate_hillshade", Json{{"layer_id", "dem"}}).status,
            ToolExecutionStatus::success);
  // Same id, same name, other file. Only the path in the fingerprint differs, and that is enough
  // for the earlier hillshade not to match.
  raster("dem").metadata["sourcePath"] = "/data/b.tif";
  EXPECT_EQ(call("generate_hillshade", Json{{"layer_id", "dem"}}).summary,
            QStringLiteral("已生成山体阴影图层。"));
  EXPECT_EQ(map.productFiles, 2);
}

TEST_F(ToolbarTools, AProductIsConfirmedByItsLayerAndItsMarks) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  struct Case {
    const char* tool;
    Json args;
    const char* failed;
    const char* missing;
    const char* unmarked;
  };
  const Case cases[] = {
      {"generate_hillshade", Json{{"layer_id", "dem"}},
       "山体阴影生成失败：影像不存在或缺少源文件。",
       "已发起山体阴影生成，但未能确认新图层已加入地图。",
       "已发起山体阴影生成，但未能确认结果图层来源标记。"},
      {"terrain_analysis", Json{{"layer_id", "dem"}, {"mode", "slope"}},
       "坡度分析失败：影像不存在或缺少源文件。", "已发起坡度分析，但未能确认新图层已加入地图。",
       "已发起坡度分析，但未能确认结果图层来源标记。"},
      {"terrain_analysis", Json{{"layer_id", "dem"}, {"mode", "aspect"}},
       "坡向分析失败：影像不存在或缺少源文件。", "已发起坡向分析，但未能确认新图层已加入地图。",
       "已发起坡向分析，但未能确认结果图层来源标记。"},
  };
  // Each case goes through an unknown layer, a lost layer, an unmarked layer and a success. The
  // successful product of one case cannot answer the next, because operation or mode differ and
  // with them the fingerprint.
  for (const Case& c : cases) {
    Json unknown = c.args;
    unknown["layer_id"] = "nope";
    EXPECT_EQ(call(c.tool, unknown).summary, QString::fromUtf8(c.failed));

    // The failures must come before the success in each round. Once a marked product exists, the
    // tool would switch to it and never reach the confirmation being tested.
    map.dropNewLayers = true;
    ToolResult r = call(c.tool, c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure);
    EXPECT_EQ(r.summary, QString::fromUtf8(c.missing));
    EXPECT_TRUE(r.data["expected_layer_id"].is_string()) << r.data.dump();
    map.dropNewLayers = false;

    map.unmarkedProducts = true;
    r = call(c.tool, c.args);
    EXPECT_EQ(r.summary, QString::fromUtf8(c.unmarked));
    EXPECT_EQ(r.data["expected_layer_id"], map.layers[0].id.toStdString());
    EXPECT_EQ(r.data["expected_fingerprint"].get<std::string>().size(), 8u);
    map.unmarkedProducts = false;
    // An unmarked layer is no earlier result: the next call makes the product again.
    EXPECT_EQ(call(c.tool, c.args).status, ToolExecutionStatus::success) << c.tool;
  }
}

TEST_F(ToolbarTools, DemToolsCheckTheirArgumentsBeforeTheMap) {
  struct Case {
    const char* tool;
    Json args;
    const char* summary;
  };
  const Case cases[] = {
      {"generate_hillshade", Json{{"layer_id", " "}}, "需要提供 DEM 影像图层 id。"},
      {"terrain_analysis", Json{{"layer_id", ""}, {"mode", "slope"}}, "需要提供 DEM 影像图层 id。"},
      {"generate_contours", Json{{"layer_id", ""}, {"interval", 10}}, "需要提供 DEM 影像图层 id。"},
      {"generate_contours", Json{{"layer_id", "dem"}, {"interval", 0}}, "等高距必须大于 0（米）。"},
      {"generate_contours", Json{{"layer_id", "dem"}, {"interval", -5}},
       "等高距必须大于 0（米）。"},
      {"build_raster_overviews", Json{{"layer_id", ""}}, "需要提供影像图层 id。"},
  };
  // Without a map, a tool that went to the map first would answer with the no-map message. Getting
  // the argument message proves the order of the checks.
  for (const Case& c : cases) {
    EXPECT_EQ(callWithoutMap(c.tool, c.args).summary, QString::fromUtf8(c.summary)) << c.tool;
  }
  // The colouring needs the map before it reads its switches; its blank id still comes first.
  EXPECT_EQ(callWithoutMap("set_elevation_coloring", Json{{"layer_id", ""}}).summary,
            QStringLiteral("需要提供 DEM 影像图层 id。"));
  for (const char* tool :
       {"generate_hillshade", "set_elevation_coloring", "build_raster_overviews"})
    EXPECT_EQ(callWithoutMap(tool, Json{{"layer_id", "dem"}}).summary, kNoMap) << tool;
}

TEST_F(ToolbarTools, ContoursWriteTheIntervalAsARealNumberAndAreNeverReused) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  struct Case {
    double interval;
    const char* summary;
    const char* name;
  };
  // The summary writes the interval as a real number, 10.0 米, while the map's layer name shortens
  // it to 10m. Both forms are checked for each interval.
  const Case cases[] = {
      {2.5, "已按 2.5 米等高距生成等高线图层。", "等高线 2.5m · dem"},
      {10, "已按 10.0 米等高距生成等高线图层。", "等高线 10m · dem"},
      {0.25, "已按 0.25 米等高距生成等高线图层。", "等高线 0.25m · dem"},
  };
  for (const Case& c : cases) {
    const ToolResult r =
        call("generate_contours", Json{{"layer_id", "dem"}, {"interval", c.interval}});
    EXPECT_EQ(r.status, ToolExecutionStatus::success);
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary));
    EXPECT_EQ(map.layers[0].name, QString::fromUtf8(c.name));
    EXPECT_EQ(r.data["new_layer_id"], map.layers[0].id.toStdString());
  }
  // Integer 10 and real 10.0 read alike.
  EXPECT_EQ(call("generate_contours", Json{{"layer_id", "dem"}, {"interval", 10.0}}).summary,
            QStringLiteral("已按 10.0 米等高距生成等高线图层。"));
  // Three intervals and one repeat of 10 make four files: the repeat was computed again, not
  // answered with the earlier layer.
  EXPECT_EQ(map.productFiles, 4);

  EXPECT_EQ(call("generate_contours", Json{{"layer_id", "nope"}, {"interval", 10}}).summary,
            QStringLiteral("等高线生成失败：影像不存在、缺少源文件或不含有效高程。"));
  map.dropNewLayers = true;
  const ToolResult lost = call("generate_contours", Json{{"layer_id", "dem"}, {"interval", 5}});
  EXPECT_EQ(lost.summary, QStringLiteral("已发起等高线生成，但未能确认新图层已加入地图。"));
  EXPECT_TRUE(lost.data["expected_layer_id"].is_string());
}

TEST_F(ToolbarTools, ElevationColouringTogglesAndRefusesAPhoto) {
  map.addRasterLayer("dem", "高程", "/data/dem.tif");
  map.addRasterLayer("photo", "航片", "/data/photo.tif", /*elevation=*/false);

  // Colouring starts off, so the first request without a state turns it on and the same request
  // once more turns it off.
  ToolResult r = call("set_elevation_coloring", Json{{"layer_id", "dem"}});
  EXPECT_EQ(r.summary, QStringLiteral("已开启高程着色显示。"));
  EXPECT_EQ(r.data.dump(),
            R"({"layer_id":"dem","enabled":true,"ramp":"terrain","hillshade":true})");
  r = call("set_elevation_coloring", Json{{"layer_id", "dem"}});
  EXPECT_EQ(r.summary, QStringLiteral("已关闭高程着色显示。"));
  r = call("set_elevation_coloring",
           Json{{"layer_id", "dem"}, {"enabled", true}, {"ramp", "bluyl"}, {"hillshade", false}});
  EXPECT_EQ(r.data.dump(), R"({"layer_id":"dem","enabled":true,"ramp":"bluyl","hillshade":false})");
  EXPECT_EQ(call("set_elevation_coloring", Json{{"layer_id", "dem"}, {"enabled", true}}).summary,
            QStringLiteral("已开启高程着色显示。"));

  // Nothing in this request says on; the flip from off makes it so, and the raster without heights
  // is refused. The state afterwards is still off.
  r = call("set_elevation_coloring", Json{{"layer_id", "photo"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("该影像不含有效高程数据，无法做高程着色。"));
  EXPECT_EQ(r.data.dump(), R"({"layer_id":"photo","enabled":false,"reason":"no_valid_elevation"})");
  EXPECT_FALSE(map.rasters["photo"].coloring);

  EXPECT_EQ(call("set_elevation_coloring", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("高程着色设置失败：影像不存在或缺少源文件。"));
}

// ---- layer management ------------------------------------------------------------------------

TEST_F(ToolbarTools, RenameFindsTheLayerUnderItsOldOrItsNewId) {
  map.addLayer("v", "小班");
  map.addRasterLayer("r", "影像", "/data/r.tif");
  map.addLayer("", "天地图", "tile");
  struct Case {
    const char* id;
    const char* name;
    const char* idAfter;
  };
  // The vector and the raster keep their ids, while the tile entry is found under its new name
  // after the rename. The tool has to try both ids to confirm the change.
  const Case cases[] = {{"v", " 林班 ", "v"}, {"r", "正射影像", "r"}, {"天地图", "底图", "底图"}};
  for (const Case& c : cases) {
    const ToolResult r = call("rename_layer", Json{{"layer_id", c.id}, {"name", c.name}});
    EXPECT_EQ(r.summary, QStringLiteral("已重命名图层。")) << c.id;
    const QString name = QString::fromUtf8(c.name).trimmed();
    // The answer repeats the id that was asked for, also for the tile entry, whose id on the map
    // has by then become the new name.
    EXPECT_EQ(r.data.dump(), Json({{"layer_id", c.id}, {"name", toStd(name)}}).dump());
    ASSERT_TRUE(map.layer(QString::fromUtf8(c.idAfter))) << c.id;
    EXPECT_EQ(map.layer(QString::fromUtf8(c.idAfter))->name, name);
  }
  // Names need not be unique.
  EXPECT_EQ(call("rename_layer", Json{{"layer_id", "r"}, {"name", "林班"}}).status,
            ToolExecutionStatus::success);
}

TEST_F(ToolbarTools, RenameRefusesBlanksAndUnknownIdsAndReportsAnUnchangedName) {
  map.addLayer("v", "小班");
  for (const Json& args :
       {Json{{"layer_id", "v"}, {"name", "   "}}, Json{{"layer_id", " "}, {"name", "x"}}}) {
    EXPECT_EQ(call("rename_layer", args).summary,
              QStringLiteral("需要提供图层 id 和新的图层名称。"));
    EXPECT_EQ(callWithoutMap("rename_layer", args).summary,
              QStringLiteral("需要提供图层 id 和新的图层名称。"));
  }
  EXPECT_EQ(call("rename_layer", Json{{"layer_id", "nope"}, {"name", "x"}}).summary,
            QStringLiteral("没有找到可重命名的图层。"));
  map.ignoreRenames = true;
  const ToolResult r = call("rename_layer", Json{{"layer_id", "v"}, {"name", "林班"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起重命名操作，但未能确认图层名称已更新。"));
  // Both names are reported, so the model can see that the layer kept its old one.
  EXPECT_EQ(r.data.dump(), R"({"layer_id":"v","expected_name":"林班","actual_name":"小班"})");
  EXPECT_EQ(map.layer("v")->name, QStringLiteral("小班"));
}

TEST_F(ToolbarTools, BatchRenameNumbersTheLayersInListOrder) {
  map.addLayer("a", "甲");
  map.addLayer("b", "乙");
  map.addLayer("c", "丙");
  map.addLayer("", "影像底图", "tile");
  ToolResult r =
      call("batch_rename_layers",
           Json{{"layer_ids", {"c", " a ", "b"}}, {"prefix", " 地块 "}, {"start_index", 5}});
  // The ids are given as c, a, b while the layers were added as a, b, c. Starting at 5, c gets
  // 地块5, a 地块6 and b 地块7, so the order of the request decides.
  EXPECT_EQ(r.summary, QStringLiteral("已批量重命名图层。"));
  EXPECT_EQ(r.data.dump(), R"({"renamed":3,"names":["地块5","地块6","地块7"]})");
  EXPECT_EQ(map.layer("c")->name, QStringLiteral("地块5"));
  EXPECT_EQ(map.layer("a")->name, QStringLiteral("地块6"));
  EXPECT_EQ(map.layer("b")->name, QStringLiteral("地块7"));

  // Without ids the panel's selection, in its order; a tile entry found under its new id;
  // numbers from 1 without a start.
  map.selectedLayerIds = {"影像底图", "b"};
  r = call("batch_rename_layers", Json{{"prefix", "图"}});
  EXPECT_EQ(r.summary, QStringLiteral("已批量重命名图层。"));
  EXPECT_TRUE(map.layer("图1"));
  EXPECT_EQ(map.layer("b")->name, QStringLiteral("图2"));
}

TEST_F(ToolbarTools, BatchRenameNeedsTwoLayersAPrefixAndAConfirmedResult) {
  map.addLayer("a", "甲");
  map.addLayer("b", "乙");
  map.selectedLayerIds = {"a"};
  EXPECT_EQ(call("batch_rename_layers", Json{{"prefix", "地块"}}).summary,
            QStringLiteral("请提供至少两个图层 id，或先在图层面板中多选图层。"));
  // The blank id is dropped before counting, which leaves one layer and so too few.
  EXPECT_EQ(
      call("batch_rename_layers", Json{{"layer_ids", {"a", " "}}, {"prefix", "地块"}}).summary,
      QStringLiteral("请提供至少两个图层 id，或先在图层面板中多选图层。"));
  EXPECT_EQ(call("batch_rename_layers", Json{{"layer_ids", {"a", "b"}}, {"prefix", "  "}}).summary,
            QStringLiteral("需要提供新名称前缀。"));
  EXPECT_EQ(callWithoutMap("batch_rename_layers", Json{{"prefix", "地块"}}).summary, kNoMap);
  // Two ids pass the count, but the map finds neither and gives no answer, so this is a failed
  // request and not an unconfirmed one.
  EXPECT_EQ(
      call("batch_rename_layers", Json{{"layer_ids", {"x", "y"}}, {"prefix", "地块"}}).summary,
      QStringLiteral("批量重命名失败：没有找到可重命名的图层。"));
  EXPECT_EQ(map.layer("a")->name, QStringLiteral("甲"));

  // An id the map passes over is a mismatch, and so is every layer the numbering then shifts.
  ToolResult r =
      call("batch_rename_layers", Json{{"layer_ids", {"a", "x", "b"}}, {"prefix", "地块"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起批量重命名操作，但未能确认图层名称已更新。"));
  // The tool counts through all ids it was given, so x takes number 2 and b is expected to be 地块3.
  // The map skipped x and gave b 地块2, hence two mismatches; the one for x has no actual name.
  EXPECT_EQ(r.data["expected_names"].dump(), R"({"a":"地块1","x":"地块2","b":"地块3"})");
  EXPECT_EQ(r.data["mismatches"].dump(),
            R"([{"layer_id":"x","expected_name":"地块2"},)"
            R"({"layer_id":"b","expected_name":"地块3","actual_name":"地块2"}])");

  map.ignoreRenames = true;
  r = call("batch_rename_layers", Json{{"layer_ids", {"a", "b"}}, {"prefix", "区"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起批量重命名操作，但未能确认图层名称已更新。"));
  EXPECT_EQ(r.data["mismatches"].size(), 2u);
}

TEST_F(ToolbarTools, ACopyIsMadeOnceForAnUnchangedSource) {
  // The content signature is what makes the source's identity change with its features. Replacing
  // it later in the test stands for an edit.
  map.addLayer("v", "小班").metadata = Json{{"contentSignature", "3:1"}};
  map.addRasterLayer("r", "影像", "/data/r.tif");
  map.addLayer("empty", "空层").featureCount = 0;

  const ToolResult first = call("duplicate_layer", Json{{"layer_id", "v"}});
  ASSERT_EQ(first.summary, QStringLiteral("已复制图层。"));
  EXPECT_EQ(first.data["name"], "小班_副本");
  EXPECT_EQ(first.data["feature_count"], 3);
  EXPECT_EQ(map.layers[0].name, QStringLiteral("小班_副本"));

  const qsizetype count = map.layers.size();
  const ToolResult again = call("duplicate_layer", Json{{"layer_id", "v"}});
  EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(again.data["reused"], true);
  EXPECT_EQ(map.layers.size(), count);

  // An edit of the source changes its content: a new copy.
  map.layer("v")->metadata["contentSignature"] = "3:2";
  const ToolResult edited = call("duplicate_layer", Json{{"layer_id", "v"}});
  EXPECT_EQ(edited.summary, QStringLiteral("已复制图层。"));
  EXPECT_NE(edited.data["layer_id"], first.data["layer_id"]);

  for (const char* id : {"r", "empty", "nope"}) {
    EXPECT_EQ(call("duplicate_layer", Json{{"layer_id", id}}).summary,
              QStringLiteral("复制失败：图层不存在或不是矢量图层。"))
        << id;
  }
  EXPECT_EQ(call("duplicate_layer", Json{{"layer_id", " "}}).summary,
            QStringLiteral("需要提供图层 id。"));
  map.dropNewLayers = true;
  // The signature must change once more here. Otherwise the copy made for 3:2 would be found and
  // the tool would switch to it without asking the map for a new layer.
  map.layer("v")->metadata["contentSignature"] = "3:3";
  const ToolResult lost = call("duplicate_layer", Json{{"layer_id", "v"}});
  EXPECT_EQ(lost.summary, QStringLiteral("已发起复制图层操作，但未能确认新图层已加入地图。"));
  EXPECT_TRUE(lost.data["expected_layer_id"].is_string());
}

TEST_F(ToolbarTools, FieldsAreAddedRenamedInPlaceAndDeleted) {
  map.addLayer("v", "小班").fieldNames = {"XBH", "MJ", "DL"};
  struct Case {
    Json args;
    const char* summary;
    QStringList fields;
  };
  // The cases build on one another: each starts from the fields the one before has left. LZ is
  // stored without its blanks, and 面积 takes the place MJ had.
  const Case cases[] = {
      {Json{{"layer_id", "v"}, {"op", "add"}, {"field", " LZ "}},
       "已新增字段。",
       {"XBH", "MJ", "DL", "LZ"}},
      {Json{{"layer_id", "v"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", "面积"}},
       "已重命名字段。",
       {"XBH", "面积", "DL", "LZ"}},
      {Json{{"layer_id", "v"}, {"op", "delete"}, {"field", "DL"}},
       "已删除字段。",
       {"XBH", "面积", "LZ"}},
  };
  for (const Case& c : cases) {
    const ToolResult r = call("manage_fields", c.args);
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary)) << c.args.dump();
    EXPECT_EQ(map.layer("v")->fieldNames, c.fields);
  }
}

TEST_F(ToolbarTools, FieldOperationsAreRefusedWhenTheyCannotApply) {
  map.addLayer("v", "小班").fieldNames = {"XBH", "MJ"};
  map.addLayer("e", "编辑中");
  map.addRasterLayer("r", "影像", "/data/r.tif");
  map.editingLayerId = QStringLiteral("e");
  // The map gives the same empty answer for a duplicate name, a missing field, a raster and an
  // unknown layer, so one message has to cover them all.
  const QString refused =
      QStringLiteral("字段操作失败：图层不存在、不是矢量图层，或字段条件不满足。");
  struct Case {
    Json args;
    QString summary;
  };
  // The first two faults are found in the arguments alone. The layer being edited gets its own
  // message, and the rest are refused by the map.
  const Case cases[] = {
      {Json{{"layer_id", "v"}, {"op", "add"}, {"field", " "}},
       QStringLiteral("需要提供图层 id、操作类型和字段名。")},
      {Json{{"layer_id", "v"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", " "}},
       QStringLiteral("重命名字段需要提供 new_name。")},
      {Json{{"layer_id", "e"}, {"op", "add"}, {"field", "LZ"}},
       QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。")},
      {Json{{"layer_id", "v"}, {"op", "add"}, {"field", "MJ"}}, refused},
      {Json{{"layer_id", "v"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", "XBH"}}, refused},
      {Json{{"layer_id", "v"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", "MJ"}}, refused},
      {Json{{"layer_id", "v"}, {"op", "delete"}, {"field", "LZ"}}, refused},
      {Json{{"layer_id", "r"}, {"op", "add"}, {"field", "LZ"}}, refused},
      {Json{{"layer_id", "nope"}, {"op", "add"}, {"field", "LZ"}}, refused},
  };
  for (const Case& c : cases) {
    const ToolResult r = call("manage_fields", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(r.summary, c.summary) << c.args.dump();
  }
  // None of the refused operations left a trace in the field list.
  EXPECT_EQ(map.layer("v")->fieldNames, (QStringList{"XBH", "MJ"}));

  map.ignoreFieldChanges = true;
  const ToolResult r =
      call("manage_fields",
           Json{{"layer_id", "v"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", "面积"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起字段操作，但未能确认字段列表已更新。"));
  // The answer includes the fields as the snapshot has them, with MJ still in place, next to the
  // rename that was asked for.
  EXPECT_EQ(
      r.data.dump(),
      R"({"layer_id":"v","op":"rename","field":"MJ","new_name":"面积","fields":["XBH","MJ"]})");
}

// The tool's own check of the op word, which the schema also guards.
TEST_F(ToolbarTools, AnUnknownFieldOpIsRefusedByTheToolItself) {
  map.addLayer("v", "小班");
  // Runs the tool directly, because the schema allows just add, rename and delete and would stop
  // this word before the tool saw it.
  QFuture<ToolResult> f =
      registry.lookup("manage_fields")
          ->execute(Json{{"layer_id", "v"}, {"op", "move"}, {"field", "a"}}, context);
  settle(f);
  EXPECT_EQ(f.result().summary, QStringLiteral("字段操作类型无效。"));
  // There is no layer dem on this map, yet the message is about the mode: the mode is checked
  // before the layer is looked for.
  f = registry.lookup("terrain_analysis")
          ->execute(Json{{"layer_id", "dem"}, {"mode", "curvature"}}, context);
  settle(f);
  EXPECT_EQ(f.result().summary, QStringLiteral("mode 仅支持 slope（坡度）或 aspect（坡向）。"));
}

}  // namespace
