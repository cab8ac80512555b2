// Contract tests of the engine binding against stand-in libraries (see double/).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <thread>

#include "core/async/task_feedback.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "support/test_env.h"

// Readable QString values in failure messages.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {
namespace {

QString doublePath(const char* variant) {
  return QStringLiteral(MIVO_DOUBLE_DIR "/libmivo_double_%1.so").arg(QLatin1String(variant));
}

// The controls of one loaded stand-in (each file on disk is its own copy with its own state).
class Double {
public:
  // Loading a file that is already mapped returns the same library with one more reference, so the
  // controls here act on the very state that a MivoNative on the same path uses. RTLD_NOW resolves
  // symbols at load time, so an unresolved function shows up here.
  explicit Double(const QString& path) : _h(dlopen(QFile::encodeName(path).constData(), RTLD_NOW)) {
    if (!_h) ADD_FAILURE() << dlerror();
  }
  // Drops just this reference; the library stays mapped while another holder has it. Its counters
  // can therefore carry over from one test to the next, which is why several tests take a starting
  // value and compare differences.
  ~Double() {
    if (_h) dlclose(_h);
  }
  int allocated() const { return call<int>("mivo_double_allocated"); }
  int freed() const { return call<int>("mivo_double_freed"); }
  int badFrees() const { return call<int>("mivo_double_bad_frees"); }
  int initCalls() const { return call<int>("mivo_double_init_calls"); }
  int initPathCalls() const { return call<int>("mivo_double_init_path_calls"); }
  int openHandles() const { return call<int>("mivo_double_open_handles"); }
  QString lastProjDir() const { return text("mivo_double_last_proj_dir"); }
  QString lastCall() const { return text("mivo_double_last_call"); }
  void setTextMode(int mode) const { call<void>("mivo_double_set_text_mode", mode); }
  // Sets a fixed text as the answer, used to feed chosen JSON to the parsing code. A later
  // setTextMode call switches back to the echo or to NULL.
  void setReply(const char* reply) const { call<void>("mivo_double_set_reply", reply); }
  void setStatus(int status) const { call<void>("mivo_double_set_status", status); }
  void setRaster(const char* info, int w, int h) const {
    call<void>("mivo_double_set_raster", info, w, h);
  }
  void setNodata(int flag, double value) const {
    call<void>("mivo_double_set_nodata", flag, value);
  }

private:
  // Looks a control up by name and calls it through an unchecked cast. The parameter types are
  // deduced from the arguments, so what is passed must already have the exact C type the control
  // takes; the return type has to be named at the call.
  template <typename R, typename... A>
  R call(const char* name, A... a) const {
    auto fn = reinterpret_cast<R (*)(A...)>(dlsym(_h, name));
    return fn(a...);
  }
  QString text(const char* name) const {
    char buf[4096];
    // The cast matters: a bare sizeof would be deduced as size_t and the control would be called
    // with a different signature from the one with an int length.
    call<void>(name, buf, int(sizeof buf));
    return QString::fromUtf8(buf);
  }
  void* _h;
};

// Runs `fn` on a fresh thread, which has no binding yet.
void onNewThread(const std::function<void()>& fn) { std::thread(fn).join(); }

// Places a stand-in as libmivo.so in `dir`, replacing any earlier file by rename, so a library
// already mapped from the old file is not disturbed.
QString placeLibrary(const QString& dir, const char* variant) {
  const QString target = QDir(dir).filePath(QStringLiteral("libmivo.so"));
  // The staging file lies in the same folder as the target, since rename cannot move a file across
  // file systems.
  const QString staging = target + QStringLiteral(".new");
  // QFile::copy refuses to overwrite, so a leftover staging file would make the copy fail.
  QFile::remove(staging);
  EXPECT_TRUE(QFile::copy(doublePath(variant), staging));
  // The C rename replaces an existing target in one step, whereas QFile::rename refuses when the
  // target exists.
  EXPECT_EQ(::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()),
            0);
  // The path is handed back so that a test can open a Double on the same copy and read its
  // counters.
  return target;
}

// Points the library search at a folder for the length of a scope and clears the override at the
// end. The override is seen from other threads too: tests set it here and bind on a fresh thread.
// It must outlive the instance() calls that depend on it.
class SearchDir {
public:
  explicit SearchDir(const QString& dir) { MivoNative::setSearchDirForTesting(dir); }
  ~SearchDir() { MivoNative::setSearchDirForTesting({}); }
};

const char* const kOptional[] = {"mivo_feature_planar_areas_f64_v1",
                                 "mivo_feature_geodesic_areas_f64_v1",
                                 "mivo_buffer_with_style",
                                 "mivo_buffer_with_style_ex",
                                 "mivo_geodesic_area",
                                 "mivo_sql_query_readonly",
                                 "mivo_sql_query_readonly_tables",
                                 "mivo_sql_cancel",
                                 "mivo_set_load_cancel_flag",
                                 "mivo_set_cancel_flag",
                                 "mivo_set_progress_fn",
                                 "mivo_overlay_layers_geojson",
                                 "mivo_buffer_layer_geojson",
                                 "mivo_buffer_layer_f64",
                                 "mivo_feature_lengths_f64",
                                 "mivo_join_layers_f64",
                                 "mivo_relate_layers_f64",
                                 "mivo_overlay_layers_f64",
                                 "mivo_merge_polygons_f64",
                                 "mivo_clip_by_polygon_f64",
                                 "mivo_erase_by_polygon_f64",
                                 "mivo_make_valid_f64",
                                 "mivo_extract_boundary_f64",
                                 "mivo_eliminate_f64",
                                 "mivo_recover_exports",
                                 "mivo_export_plan",
                                 "mivo_export_last_error"};

TEST(MivoNativeBinding, BindsAllFunctionsAndInitialisesWithTheProjectionFolder) {
  Double d(doublePath("full"));
  const int inits = d.initCalls();
  const int pathInits = d.initPathCalls();
  {
    // Without a projection folder the binding uses the plain initialiser once and leaves the one
    // that takes a path alone.
    MivoNative plain(doublePath("full"));
    EXPECT_EQ(d.initCalls(), inits + 1);
    EXPECT_EQ(d.initPathCalls(), pathInits);
// Expands to one check per table entry, with the entry's name turned into a string. The required
// flag is ignored on purpose: the full library has the optional functions as well.
#define CHECK_SLOT(name, required) EXPECT_TRUE(plain.hasFunction(#name)) << #name;
    TERRAKIT_MIVO_FUNCTIONS(CHECK_SLOT)
#undef CHECK_SLOT
  }
  // With a folder, the path initialiser runs in place of the plain one, so the plain count stays
  // at inits + 1. The non-ASCII folder name also checks that the path arrives in the right
  // encoding.
  MivoNative withDir(doublePath("full"), QStringLiteral("/opt/数据/proj"));
  EXPECT_EQ(d.initPathCalls(), pathInits + 1);
  EXPECT_EQ(d.initCalls(), inits + 1);
  EXPECT_EQ(d.lastProjDir(), QStringLiteral("/opt/数据/proj"));
}

TEST(MivoNativeBinding, TableHasAHundredAndTenFunctionsTwentySixOptional) {
  int total = 0, optional = 0;
// Adds one to the total for each table entry, and one to the optional count where the entry is not
// marked required. The constants in MivoNative are then held against what the table really
// contains.
#define COUNT_SLOT(name, required) \
  ++total;                         \
  optional += (required) ? 0 : 1;
  TERRAKIT_MIVO_FUNCTIONS(COUNT_SLOT)
#undef COUNT_SLOT
  EXPECT_EQ(total, MivoNative::kFunctionCount);
  EXPECT_EQ(optional, MivoNative::kOptionalCount);
  // Compares the size of the whole struct in pointers, so adding or removing a slot fails here
  // until the expected size is updated along with it.
  EXPECT_EQ(sizeof(MivoNative::Api), sizeof(void*) * 112);
}

TEST(MivoNativeBinding, MissingRequiredFunctionRefusesTheLibraryNamingTheSymbol) {
  // A required function that cannot be found must throw from the constructor, and the message must
  // name the symbol, so that a mismatched library can be told from a missing one. FAIL() returns
  // from the test instead of throwing, so the catch block does not swallow it.
  try {
    MivoNative n(doublePath("no_npoints"));
    FAIL() << "bound a library without mivo_npoints";
  } catch (const MivoError& e) {
    EXPECT_TRUE(e.message().contains(QLatin1String("mivo_npoints"))) << e.what();
  }
  try {
    MivoNative n(QStringLiteral("/nonexistent/libmivo.so"));
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_TRUE(e.message().contains(QLatin1String("/nonexistent/libmivo.so"))) << e.what();
  }
}

TEST(MivoNativeBinding, InstanceFailsWithoutStoringAndTriesAgainOnNextUse) {
  test::TempDir dir;
  const QString lib = placeLibrary(dir.path(), "no_npoints");
  SearchDir search(dir.path());
  // The binding is kept per thread and the main thread may already have one, so a fresh thread is
  // needed to see the first use.
  onNewThread([&] {
    try {
      MivoNative::instance();
      ADD_FAILURE() << "instance bound a library without mivo_npoints";
    } catch (const MivoError& e) {
      EXPECT_TRUE(e.message().contains(QLatin1String("mivo_npoints"))) << e.what();
    }
    EXPECT_THROW(MivoNative::instance(), MivoError);  // still nothing stored
    // The library is swapped while the thread lives on. The next call has to search and load
    // again, which works only if the two failures before it left nothing behind.
    placeLibrary(dir.path(), "full");
    MivoNative& first = MivoNative::instance();
    EXPECT_TRUE(first.hasFunction("mivo_npoints"));
    EXPECT_EQ(&MivoNative::instance(), &first);  // kept for the thread
  });
  // Opened after the thread has ended, on the path that now holds the full library. A count of 1
  // means the two later instance() calls initialised the engine once, and that the library stayed
  // loaded after the thread was gone; a fresh load would start from its initial counters.
  Double d(lib);
  EXPECT_EQ(d.initCalls(), 1);
}

TEST(MivoNativeBinding, WithoutOptionalFunctionsTheFallbacksApply) {
  Double d(doublePath("no_optional"));
  MivoNative n(doublePath("no_optional"));
  for (const char* name : kOptional) EXPECT_FALSE(n.hasFunction(name)) << name;

  // An area that cannot be computed comes back as 0.0, not as an exception, for a valid polygon
  // and for a null text alike.
  EXPECT_EQ(n.geodesicArea(QStringLiteral("POLYGON((0 0,1 0,1 1,0 0))")), 0.0);
  EXPECT_EQ(n.geodesicArea(QString()), 0.0);
  // The query reports the missing function inside its JSON answer instead of throwing, and does so
  // for an empty statement too.
  for (const char* sql : {"SELECT 1", ""}) {
    EXPECT_EQ(n.sqlQueryReadonly(QString::fromUtf8(sql)),
              QStringLiteral("{\"error\":\"当前本地 GIS 引擎版本不支持有界只读查询，请更新 "
                             "mivo.dll/libmivo.dylib。\"}"));
  }
  EXPECT_NO_THROW(n.sqlCancel());
  EXPECT_FALSE(n.canCancelLoads());
  EXPECT_FALSE(n.canCancelWork());
  EXPECT_FALSE(n.canReportProgress());
  // The flag is already raised when it is handed over. The load below still has to reach the
  // engine and report "running", which shows that the flag was dropped and not acted on.
  const int32_t raised = 1;
  EXPECT_NO_THROW(n.setLoadCancelFlag(&raised));  // ignored: loads run to their end
  EXPECT_NO_THROW(n.setCancelFlag(&raised));      // ignored: work runs to its end
  EXPECT_NO_THROW(n.setProgressFn([](double, void*) { return 1; }, nullptr));  // reports nothing
  EXPECT_ANY_THROW(n.loadVectorCompact(QStringLiteral("/d/a.gpkg"), 0, 4326));
  EXPECT_EQ(d.lastCall(), "mivo_load_vector_compact_ex|/d/a.gpkg|running");
  d.setTextMode(0);
  // Without the styled entry the cap and join values are dropped and the plain buffer is called
  // with the distance alone.
  EXPECT_EQ(n.bufferWithStyle(QStringLiteral("P"), 3, 2, 2.5), n.buffer(QStringLiteral("P"), 2.5));
  EXPECT_EQ(n.buffer(QStringLiteral("P"), 2.5), QStringLiteral("mivo_buffer|P|2.5"));
  // One feature with one ring of three vertices: counts holds the vertices per ring, and offsets
  // {0, 1} says that feature 0 owns the rings from 0 up to, but not including, 1. The input is
  // well formed, so the empty results come from the missing functions and not from the checks on
  // the arrays.
  const Uint32Array counts{3}, offsets{0, 1};
  const Float64Array xy{0, 0, 1, 0, 1, 1};
  EXPECT_TRUE(n.featurePlanarAreasF64(xy, counts, offsets, 32650).isEmpty());
  EXPECT_TRUE(n.featureGeodesicAreasF64(xy, counts, offsets).isEmpty());
  // Without the call, folders are recovered when their data sets are opened.
  EXPECT_FALSE(n.recoverExports(QStringLiteral("/d")));
}

TEST(MivoNativeBinding, LoadCancelFlagReachesTheEngineOnTheCallingThread) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  EXPECT_TRUE(n.canCancelLoads());
  // The engine keeps the address and reads the value during a load. The variable must therefore
  // live until the flag is cleared.
  int32_t flag = 0;
  n.setLoadCancelFlag(&flag);
  EXPECT_EQ(d.lastCall(), "mivo_set_load_cancel_flag|set");
  EXPECT_ANY_THROW(n.loadVectorCompact(QStringLiteral("/d/a.gpkg"), 0, 4326));
  EXPECT_EQ(d.lastCall(), "mivo_load_vector_compact_ex|/d/a.gpkg|running");
  // Changing the value is enough, with no second setLoadCancelFlag call: the next load reads 1
  // through the same pointer and reports "cancelled".
  flag = 1;
  EXPECT_ANY_THROW(n.loadVectorCompact(QStringLiteral("/d/a.gpkg"), 0, 4326));
  EXPECT_EQ(d.lastCall(), "mivo_load_vector_compact_ex|/d/a.gpkg|cancelled");
  // After clearing, the variable still holds 1 but the load reports "running" again, so the engine
  // no longer looks at it.
  n.setLoadCancelFlag(nullptr);
  EXPECT_EQ(d.lastCall(), "mivo_set_load_cancel_flag|clear");
  EXPECT_ANY_THROW(n.loadVectorCompact(QStringLiteral("/d/a.gpkg"), 0, 4326));
  EXPECT_EQ(d.lastCall(), "mivo_load_vector_compact_ex|/d/a.gpkg|running");
}

TEST(MivoNativeBinding, WorkCancelFlagReachesTheEngine) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  EXPECT_TRUE(n.canCancelWork());
  int32_t flag = 0;
  n.setCancelFlag(&flag);
  EXPECT_EQ(d.lastCall(), "mivo_set_cancel_flag|set");
  n.setCancelFlag(nullptr);
  EXPECT_EQ(d.lastCall(), "mivo_set_cancel_flag|clear");
  EXPECT_TRUE(n.canReportProgress());
  // A lambda without captures converts to a plain function pointer; state for the callback would
  // go through the second argument.
  n.setProgressFn([](double, void*) { return 1; }, nullptr);
  EXPECT_EQ(d.lastCall(), "mivo_set_progress_fn|set");
  // A null function takes the callback away again, as a null pointer does for the cancel flags.
  n.setProgressFn(nullptr, nullptr);
  EXPECT_EQ(d.lastCall(), "mivo_set_progress_fn|clear");
}

TEST(MivoNativeBinding, StyledBufferPassesStylesInTheEnginesOrder) {
  Double d(doublePath("full"));
  // Echo mode, so the returned text is the call itself with its arguments in the order the engine
  // received them. The two style values differ, 3 and 2, so swapping them would show.
  d.setTextMode(0);
  MivoNative n(doublePath("full"));
  // join style before cap style, then 8 segments and a mitre limit of 5
  EXPECT_EQ(n.bufferWithStyle(QStringLiteral("W"), 3, 2, 1.5),
            QStringLiteral("mivo_buffer_with_style_ex|W|1.5|2|3|8|5"));
}

TEST(MivoNativeBinding, LayerArraysReachTheEngineAndItsAnswerIsTold) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  const Float64Array xy{0, 0, 1, 0, 1, 1, 0, 0};
  const Uint32Array counts{4}, holes{0}, offsets{0, 1};
  // One feature made of one closed ring of four vertices. The struct holds pointers to the arrays,
  // so these must outlive it. The last member reaches the engine as k=2 in the lengths call below.
  MivoNative::LayerArrays layer{&xy, &counts, &holes, &offsets, 2};
  EXPECT_TRUE(n.usesArrayEntry("mivo_buffer_layer_f64"));
  // The stand-in leaves the layer to the GeoJSON entry: no result, no failure. Cap before join
  // here as in bufferWithStyle; the engine takes cap first too.
  EXPECT_FALSE(n.bufferLayerArrays(layer, 3, 2, 1.5).has_value());
  EXPECT_EQ(d.lastCall(), "mivo_buffer_layer_f64|f=1,v=4|1.5|3|2|8|5");
  // Array calls have three outcomes: a result, no result when the engine leaves the layer to the
  // GeoJSON way, and an exception when its status is not zero. A caller may fall back after the
  // second but not take the third for it.
  d.setStatus(1);
  EXPECT_THROW(n.bufferLayerArrays(layer, 1, 1, 2), MivoError);
  d.setStatus(0);
  // Arrays that do not fit together never reach the engine.
  const Uint32Array badOffsets{0, 2};
  // The offsets claim that the feature ends at ring 2 while counts holds one ring, so the arrays
  // are refused.
  MivoNative::LayerArrays bad{&xy, &counts, &holes, &badOffsets, 2};
  EXPECT_THROW(n.bufferLayerArrays(bad, 1, 1, 2), MivoError);
  EXPECT_EQ(d.lastCall(), "mivo_buffer_layer_f64|f=1,v=4|2|1|1|8|5");

  // The switch is static and shared by all bindings, so it has to be set back before the later
  // array calls and tests.
  MivoNative::forceGeoJsonPathForTesting(true);
  EXPECT_FALSE(n.usesArrayEntry("mivo_buffer_layer_f64"));
  MivoNative::forceGeoJsonPathForTesting(false);
  EXPECT_TRUE(n.usesArrayEntry("mivo_buffer_layer_f64"));

  const Float64Array lengths = n.featureLengthsArrays(layer);
  ASSERT_EQ(lengths.size(), 1);
  EXPECT_EQ(lengths[0], 10.0);
  EXPECT_EQ(d.lastCall(), "mivo_feature_lengths_f64|f=1,k=2");
  d.setStatus(1);
  EXPECT_THROW(n.featureLengthsArrays(layer), MivoError);
  d.setStatus(0);

  // Two features of one ring each. With 2 on one side and 1 on the other, the a= and b= counts in
  // the recorded calls show which layer was passed first.
  const Float64Array twoXy{0, 0, 1, 0, 1, 1, 0, 0, 5, 5, 6, 5, 6, 6, 5, 5};
  const Uint32Array twoCounts{4, 4}, twoHoles{0, 0}, twoOffsets{0, 1, 2};
  MivoNative::LayerArrays two{&twoXy, &twoCounts, &twoHoles, &twoOffsets, 2};
  // The result has one entry per feature of the first layer, here two. The relation name is passed
  // on as given, non-ASCII characters included.
  EXPECT_EQ(n.joinLayersArrays(two, layer, QStringLiteral("相交")), (Int64Array{0, -1}));
  EXPECT_EQ(d.lastCall(), "mivo_join_layers_f64|a=2,b=1|相交");
  EXPECT_FALSE(n.joinLayersArrays(two, layer, QStringLiteral("leave")).has_value());
  d.setStatus(1);
  EXPECT_THROW(n.joinLayersArrays(two, layer, QStringLiteral("intersects")), MivoError);
  d.setStatus(0);

  // One true or false per feature of the first layer, in that layer's order.
  EXPECT_EQ(n.relateLayersArrays(two, layer, QStringLiteral("within")), (QList<bool>{true, false}));
  EXPECT_EQ(d.lastCall(), "mivo_relate_layers_f64|a=2,b=1|within");
  EXPECT_FALSE(n.relateLayersArrays(two, layer, QStringLiteral("leave")).has_value());
  d.setStatus(1);
  EXPECT_THROW(n.relateLayersArrays(two, layer, QStringLiteral("within")), MivoError);
  d.setStatus(0);

  EXPECT_FALSE(n.overlayLayersArrays(two, layer, QStringLiteral("union")).has_value());
  EXPECT_EQ(d.lastCall(), "mivo_overlay_layers_f64|a=2,b=1|union");
  d.setStatus(1);
  EXPECT_THROW(n.overlayLayersArrays(two, layer, QStringLiteral("union")), MivoError);
  d.setStatus(0);

  EXPECT_FALSE(n.mergePolygonsArrays(two).has_value());
  EXPECT_EQ(d.lastCall(), "mivo_merge_polygons_f64|f=2");
  d.setStatus(1);
  EXPECT_THROW(n.mergePolygonsArrays(two), MivoError);
  d.setStatus(0);

  // One method serves two engine functions: erase picks the erase call and its absence the clip
  // call, with the layer and the mask in the same order for both.
  for (const bool erase : {false, true}) {
    EXPECT_FALSE(n.maskLayerArrays(two, layer, erase).has_value());
    EXPECT_EQ(d.lastCall(),
              erase ? "mivo_erase_by_polygon_f64|t=2,m=1" : "mivo_clip_by_polygon_f64|t=2,m=1");
    d.setStatus(1);
    EXPECT_THROW(n.maskLayerArrays(two, layer, erase), MivoError);
    d.setStatus(0);
  }

  // When the array functions are missing the methods throw instead of returning the empty
  // optional, so callers must ask usesArrayEntry before choosing this way.
  MivoNative without(doublePath("no_optional"));
  EXPECT_FALSE(without.usesArrayEntry("mivo_buffer_layer_f64"));
  EXPECT_THROW(without.mergePolygonsArrays(two), MivoError);
  EXPECT_THROW(without.maskLayerArrays(two, layer, false), MivoError);
  EXPECT_THROW(without.overlayLayersArrays(two, layer, QStringLiteral("union")), MivoError);
  EXPECT_THROW(without.relateLayersArrays(two, layer, QStringLiteral("within")), MivoError);
  EXPECT_THROW(without.joinLayersArrays(two, layer, QStringLiteral("intersects")), MivoError);
  EXPECT_THROW(without.bufferLayerArrays(layer, 1, 1, 2), MivoError);
  EXPECT_THROW(without.featureLengthsArrays(layer), MivoError);
}

TEST(MivoNativeBinding, LayerSizedTextsCrossTheBoundaryUnchanged) {
  // Over 32 Mi characters go through the conversions in pieces: one, two, three and four byte
  // characters at every offset, so that pieces start next to each kind; the stand-in answers
  // the text it was given. A lone surrogate takes the one-piece way, with the same result.
  Double d(doublePath("full"));
  d.setTextMode(0);
  MivoNative n(doublePath("full"));
  const QString pieces[] = {QStringLiteral("{\"x\":1.25,"), QStringLiteral("é"),
                            QStringLiteral("小班"), QStringLiteral("🌲"), QStringLiteral("a")};
  QString big;
  // 33 Mi UTF-16 units, just past the 32 Mi mark. The extra 16 leave room for the last piece,
  // which can overshoot the limit by at most nine units.
  big.reserve((qsizetype(33) << 20) + 16);
  // Mixes the pieces without a short repeating pattern. Squares modulo 5 give 0, 1 or 4, so i / 7
  // is added to bring in the other two: i = 9 gives 82 % 5 = 2, and i = 14 gives 198 % 5 = 3.
  for (qsizetype i = 0; big.size() < (qsizetype(33) << 20); ++i) big += pieces[(i * i + i / 7) % 5];
  QString lone = big;
  lone[lone.size() / 2] = QChar(0xD800);
  for (const QString* text : {&big, &lone}) {
    // The expected text is made with Qt's own conversion in a single run, behind the echo's
    // function name, so the piecewise way is compared with the plain one.
    const QString want = QString::fromUtf8(QByteArrayLiteral("mivo_as_geojson|") + text->toUtf8());
    // A plain comparison instead of EXPECT_EQ, which would print both texts of more than 33
    // million characters on failure.
    EXPECT_TRUE(n.wktToGeoJson(*text) == want);
  }
}

TEST(MivoNativeBinding, TextResultsNullFailsEmptyPassesAndEveryStringIsReleasedOnce) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  // The counters may have moved before this test, so the sums at the end are differences from
  // here.
  const int allocated = d.allocated();
  const int freed = d.freed();

  // NULL stands for failure and becomes an exception. Nothing is allocated for it, so these two
  // calls add nothing to the totals below.
  d.setTextMode(1);
  try {
    n.makeValid(QStringLiteral("POINT(0 0)"));
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("原生调用返回 NULL"));
  }
  EXPECT_THROW(n.intersection(QStringLiteral("a"), QStringLiteral("b")), MivoError);

  d.setTextMode(0);
  EXPECT_EQ(n.transformWkt(QStringLiteral("POINT(1 2)"), 4326, 3857),
            QStringLiteral("mivo_transform|POINT(1 2)|4326|3857"));
  EXPECT_EQ(n.union_(QStringLiteral("甲"), QStringLiteral("乙")),
            QStringLiteral("mivo_union|甲|乙"));
  EXPECT_EQ(n.extractBoundaryEx(QStringLiteral("/d/a.shp"), 1),
            QStringLiteral("mivo_extract_boundary_ex|/d/a.shp|1"));
  // The echo of this call carries more after the two limits, such as the registered tables, so
  // just the first four fields are compared.
  EXPECT_EQ(n.sqlQueryReadonly(QStringLiteral("SELECT 1")).section(u'|', 0, 3),
            QStringLiteral("mivo_sql_query_readonly|SELECT 1|1000|10000"));
  // The allowed tables travel as a JSON array.
  EXPECT_EQ(n.sqlQueryReadonlyTables(QStringLiteral("SELECT 1"), {"路", "b\"c"}),
            QStringLiteral(R"(mivo_sql_query_readonly_tables|SELECT 1|1000|10000|["路","b\"c"])"));
  // Replies that fail to parse are still released.
  EXPECT_THROW(n.listLayers(QStringLiteral("/d/x.gpkg")), MivoError);
  EXPECT_THROW(n.loadAttrsByFid(QStringLiteral("/d/x.shp"), {1}, 0), MivoError);

  // A second library with its own counters, whose text calls answer an empty string. That string
  // is still allocated and must be released like any other.
  Double e(doublePath("empty_text"));
  const int eAllocated = e.allocated();
  const int eFreed = e.freed();
  MivoNative empty(doublePath("empty_text"));
  const QString text = empty.wktToGeoJson(QStringLiteral("POINT(0 0)"));
  EXPECT_TRUE(text.isEmpty());  // an empty text, not a failure
  EXPECT_EQ(empty.fixGapsGeoJson(QStringLiteral("{}"), QStringLiteral("{}")), QString());
  EXPECT_EQ(e.allocated() - eAllocated, 2);
  EXPECT_EQ(e.freed() - eFreed, 2);

  // Seven strings came from this library: transformWkt, union_, extractBoundaryEx, the two
  // queries, and the two replies that failed to parse. The release count must match even for the
  // last two, so the binding has to free before, or in spite of, throwing.
  EXPECT_EQ(d.allocated() - allocated, 7);
  EXPECT_EQ(d.freed() - freed, d.allocated() - allocated);
  EXPECT_EQ(d.badFrees(), 0);
  EXPECT_EQ(e.badFrees(), 0);
}

TEST(MivoNativeBinding, RelateRunsTheNamedPredicateExactly) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  d.setStatus(1);
  const struct {
    const char* name;
    const char* engine;
  } cases[] = {{"intersects", "mivo_intersects"}, {"contains", "mivo_contains"},
               {"within", "mivo_within"},         {"touches", "mivo_touches"},
               {"crosses", "mivo_crosses"},       {"overlaps", "mivo_overlaps"},
               {"equals", "mivo_equals"},         {"disjoint", "mivo_disjoint"},
               {"covers", "mivo_covers"},         {"covered_by", "mivo_covered_by"}};
  for (const auto& c : cases) {
    EXPECT_EQ(n.relate(QLatin1String(c.name), QStringLiteral("A"), QStringLiteral("B")), 1);
    EXPECT_EQ(d.lastCall(), QLatin1String(c.engine) + QStringLiteral("|A|B")) << c.name;
  }
  // Leaves a known last call behind. If one of the unknown names reached the engine, the recorded
  // text would change.
  n.isValid(QStringLiteral("marker"));
  // Names match exactly: another case, another spelling, an empty name and the method's own name
  // all give -1, which a caller must not read as false.
  for (const char* name : {"Intersects", "coveredBy", "", "relate"})
    EXPECT_EQ(n.relate(QLatin1String(name), QStringLiteral("A"), QStringLiteral("B")), -1);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_is_valid|marker"));  // engine not called
  // The export hands the engine's status back unchanged, so callers of exportVectorStr have to
  // check the number; a failure here does not throw.
  d.setStatus(-7);
  EXPECT_EQ(n.exportVectorStr(QStringLiteral("{}"), QStringLiteral("/t/o.gpkg"),
                              QStringLiteral("GPKG"), QStringLiteral("EPSG:4326")),
            -7);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_export_vector_str|{}|/t/o.gpkg|GPKG|EPSG:4326"));
  // Here the status becomes a truth value: the -7 still set gives false, and 0 below gives true.
  EXPECT_FALSE(n.recoverExports(QStringLiteral("/t/数据")));
  d.setStatus(0);
  EXPECT_TRUE(n.recoverExports(QStringLiteral("/t/数据")));
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_recover_exports|/t/数据"));
}

TEST(MivoNativeBinding, LayerExportPassesValuesNullsAndSourceAndFollowsTheFeedback) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  VectorExportLayer layer;
  // Two points, written as two rings of one vertex each, with one ring per feature. The checks
  // count vertices, rings and features, so the four numbers must match two vertices.
  layer.lngLat = {1, 2, 3, 4};
  layer.ringCounts = {1, 1};
  layer.featureRingOffsets = {0, 1, 2};
  layer.geometryKind = 0;
  // The field names fix the column order. The values go row by row in this order, whatever the
  // order within each attribute map, which gives 甲;(null);;null for the two rows below.
  layer.fieldNames = {QStringLiteral("名称"), QStringLiteral("面积")};
  // A missing field and a null text are nulls; the read's "null" text goes as it is, for the
  // engine to tell from the source; an empty text stays a value.
  layer.attrs = {
      {{QStringLiteral("名称"), QStringLiteral("甲")}, {QStringLiteral("面积"), QString()}},
      {{QStringLiteral("名称"), QStringLiteral("")},
       {QStringLiteral("面积"), QStringLiteral("null")}}};
  layer.sourcePath = QStringLiteral("/d/源.shp");
  layer.sourceLayer = 2;
  // One source id per feature. An empty list is also accepted, as used further down.
  layer.sourceFids = {7, -1};
  d.setStatus(0);
  EXPECT_EQ(n.exportVectorLayer(layer, QStringLiteral("/t/o.gpkg"), QStringLiteral("GPKG"),
                                QStringLiteral("EPSG:4527")),
            0);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_export_vector_layer|f=2,k=0,v=2,fields=名称;面积,"
                                         "values=甲;(null);;null,null=null,src=/d/源.shp#2,"
                                         "fids=7;-1|/t/o.gpkg|GPKG|EPSG:4527"));

  // Without a source, and through a feedback: its progress moves; once cancelled the engine is
  // told to stop.
  layer.sourcePath.reset();
  // The ids belong to the source, so they go with it; the engine then gets a null path and no ids.
  layer.sourceFids.clear();
  TaskFeedback feedback;
  EXPECT_EQ(n.exportVectorLayer(layer, QStringLiteral("/t/o.gpkg"), QStringLiteral("GPKG"),
                                QStringLiteral("EPSG:4326"), &feedback),
            0);
  EXPECT_TRUE(d.lastCall().contains(QStringLiteral(",src=(null)#2,fids=|")));
  EXPECT_DOUBLE_EQ(feedback.progress(), 0.5);
  // The same feedback is used again once cancelled. The stop comes back as the status -4, not as
  // an exception, so it has to be told apart from 0 by the caller.
  feedback.cancel();
  EXPECT_EQ(n.exportVectorLayer(layer, QStringLiteral("/t/o.gpkg"), QStringLiteral("GPKG"),
                                QStringLiteral("EPSG:4326"), &feedback),
            -4);

  // Arrays that do not fit together never reach the engine.
  d.setStatus(0);
  // The last call is kept so that the two refused exports can be shown to leave it as it was.
  const QString before = d.lastCall();
  VectorExportLayer broken = layer;
  // One hole entry for two rings. An empty list passes, as above, but a list of the wrong length
  // is refused.
  broken.ringHoles = {0};
  EXPECT_THROW(n.exportVectorLayer(broken, QStringLiteral("/t/o.gpkg"), QStringLiteral("GPKG"),
                                   QStringLiteral("EPSG:4326")),
               MivoError);
  broken = layer;
  // One id for two features could not be paired up. The copy is taken anew first, so that this is
  // the single fault in the layer.
  broken.sourceFids = {1};
  EXPECT_THROW(n.exportVectorLayer(broken, QStringLiteral("/t/o.gpkg"), QStringLiteral("GPKG"),
                                   QStringLiteral("EPSG:4326")),
               MivoError);
  EXPECT_EQ(d.lastCall(), before);
}

TEST(MivoNativeSearch, LibraryBesideTheExecutableElseTheBareName) {
  test::TempDir dir;
  // With no library in the folder the bare file name is returned, which leaves the finding to the
  // system loader.
  EXPECT_EQ(MivoNative::resolveLibPath(dir.path()), QStringLiteral("libmivo.so"));
  placeLibrary(dir.path(), "full");
  EXPECT_EQ(MivoNative::resolveLibPath(dir.path()), QDir(dir.path()).filePath("libmivo.so"));
  // A relative folder is never resolved against the working directory.
  const QString cwd = QDir::currentPath();
  // The working directory is moved to a folder that does hold the library. Were "." accepted as a
  // folder, the next check would find it there and fail.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  EXPECT_EQ(MivoNative::resolveLibPath(QStringLiteral(".")), QStringLiteral("libmivo.so"));
  EXPECT_EQ(MivoNative::resolveLibPath(QString()), QStringLiteral("libmivo.so"));
  EXPECT_EQ(MivoNative::resolveProjDir(QStringLiteral(".")), std::nullopt);
  // The working directory belongs to the whole process, and this one is deleted when the test
  // ends.
  QDir::setCurrent(cwd);
  // Without an override the search starts at the real executable's folder.
  EXPECT_EQ(MivoNative::_resolveLibPath(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/libmivo.so"));
}

TEST(MivoNativeSearch, ProjectionFolderBesideTheExecutableWinsOverTheResourceFolder) {
  test::TempDir root;
  const QString exe = root.file(QStringLiteral("bin"));
  // The resource folder is derived from the executable's folder: from bin it is ../share/terrakit.
  const QString res = root.file(QStringLiteral("share/terrakit"));
  QDir().mkpath(exe);
  QDir().mkpath(res);
  EXPECT_EQ(MivoNative::resolveProjDir(exe), std::nullopt);
  // Opening for writing creates an empty file, and the temporary closes it at once. That is
  // enough, since the search goes by the file being there.
  QFile(res + "/proj.db").open(QIODevice::WriteOnly);
  EXPECT_EQ(MivoNative::resolveProjDir(exe), res);
  // Both folders now have the file, and the one beside the executable is taken.
  QFile(exe + "/proj.db").open(QIODevice::WriteOnly);
  EXPECT_EQ(MivoNative::resolveProjDir(exe), exe);
}

TEST(MivoNativeSearch, InstanceInitialisesWithTheFoundFolderOrWithout) {
  // Two folders with a library copy each, so that each way of initialising has counters of its own
  // and can be checked from zero.
  test::TempDir withDb, without;
  const QString libA = placeLibrary(withDb.path(), "full");
  const QString libB = placeLibrary(without.path(), "full");
  QFile(withDb.file(QStringLiteral("proj.db"))).open(QIODevice::WriteOnly);
  {
    // The block ends the override before the next one is set, so the two searches cannot mix.
    SearchDir search(withDb.path());
    onNewThread([] { MivoNative::instance(); });
  }
  {
    SearchDir search(without.path());
    onNewThread([] { MivoNative::instance(); });
  }
  // The libraries are opened for reading after both threads have finished, and the counters must
  // still hold what those threads did.
  Double a(libA), b(libB);
  EXPECT_EQ(a.initPathCalls(), 1);
  EXPECT_EQ(a.initCalls(), 0);
  EXPECT_EQ(a.lastProjDir(), withDb.path());
  EXPECT_EQ(b.initPathCalls(), 0);
  EXPECT_EQ(b.initCalls(), 1);
}

TEST(MivoNativeThreads, BindingsCreatedAtOnceShareTheEnginesState) {
  test::TempDir dir;
  const QString lib = placeLibrary(dir.path(), "full");
  SearchDir search(dir.path());
  // The first latch lets both threads go on together, so that their first uses of instance()
  // overlap as closely as possible.
  std::latch start(2), bothBound(2);
  MivoNative* seen[2] = {nullptr, nullptr};
  auto worker = [&](int i) {
    start.arrive_and_wait();
    MivoNative& n = MivoNative::instance();
    // Each thread writes its own slot, and the slots are read after both joins, so no lock is
    // needed.
    seen[i] = &n;
    n.sqlRegister(QStringLiteral("t%1").arg(i), QStringLiteral("{}"));
    // Both threads stay alive until both have bound: a finished thread's storage could be
    // reused for the other's binding, making two distinct bindings share an address.
    bothBound.arrive_and_wait();
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  ASSERT_TRUE(seen[0] && seen[1]);
  EXPECT_NE(seen[0], seen[1]);  // one binding per thread
  QString reply;
  // A third thread, which makes a binding of its own, does the asking. It can see the two tables
  // only if they live in the engine and not in the binding that registered them.
  onNewThread([&] { reply = MivoNative::instance().sqlQueryReadonly(QStringLiteral("q")); });
  // Tables registered on either worker are visible to a third.
  EXPECT_TRUE(reply.endsWith(QStringLiteral("t0,t1")) || reply.endsWith(QStringLiteral("t1,t0")))
      << reply.toStdString();
  Double d(lib);
  // Three bindings were made on this copy, two by the workers and one by the asking thread, and
  // each initialised the engine once.
  EXPECT_EQ(d.initCalls(), 3);
}

// Runs without a search override, so it binds whatever engine the normal search finds and needs
// one with the query function to be there.
TEST(MivoNativeThreads, RealEngineBindsConcurrently) {
  std::latch start(4);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // Exceptions are caught inside the thread, because one that left the thread function would
      // end the whole process.
      try {
        MivoNative& n = MivoNative::instance();
        if (n.hasFunction("mivo_sql_query_readonly")) ++ok;
      } catch (const MivoError& e) {
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

TEST(MivoNativeValues, TextFormOfEngineValues) {
  // Whole numbers and decimals stay apart: 42 keeps no point, 2.0 keeps its zero. Decimals are
  // written out in full up to 1e20, which gains a ".0", and take an exponent from 1e21; on the
  // small side 0.000001 is written out and 1e-7 is not. Strings lose their quotes, inside objects
  // too, and null becomes the word "null".
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("文本")", "文本"},
      {"42", "42"},
      {"-7", "-7"},
      {"2.0", "2.0"},
      {"0.25", "0.25"},
      {"1e-7", "1e-7"},
      {"1e21", "1e+21"},
      {"1.5e22", "1.5e+22"},
      {"1e20", "100000000000000000000.0"},
      {"0.000001", "0.000001"},
      {"123.456", "123.456"},
      {"-0.5", "-0.5"},
      {"0.1", "0.1"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"[1, 2]", "[1, 2]"},
      {R"({"a": 1, "b": "x"})", "{a: 1, b: x}"},
      {"[[1.0], {}]", "[[1.0], {}]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mivoValueText(Json::parse(c.json)), QString::fromUtf8(c.text)) << c.json;
}

TEST(MivoNativeReads, ListingAttributesAndColumnsFollowTheReplyShapes) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  d.setReply(R"([{"index": 2.9, "name": "roads", "count": 12, "epsg": 0, "crs_name": null},
                 {"index": 0, "name": 5, "geom": 2, "count": 3.0, "epsg": 4490,
                  "crs_name": "CGCS2000"}])");
  const QList<LayerMeta> layers = n.listLayers(QStringLiteral("/d/a.gpkg"));
  ASSERT_EQ(layers.size(), 2);
  // The first entry shows the lenient reading: 2.9 is cut to 2, the missing geom becomes -1 and a
  // null crs_name gives an empty text. In the second the number 5 is taken as a name and 3.0 as a
  // count.
  EXPECT_EQ(layers[0].index, 2);
  EXPECT_EQ(layers[0].geom, -1);
  EXPECT_EQ(layers[0].epsg, 0);
  EXPECT_EQ(layers[0].crsName, QString());
  EXPECT_EQ(layers[1].name, QStringLiteral("5"));
  EXPECT_EQ(layers[1].count, 3);
  EXPECT_EQ(layers[1].crsName, QStringLiteral("CGCS2000"));

  // A file without layers is a valid answer, unlike a reply that cannot be read.
  d.setReply("[]");
  EXPECT_TRUE(n.listLayers(QStringLiteral("/d/a.gpkg")).isEmpty());
  d.setReply(R"([{"index": "x"}])");
  EXPECT_THROW(n.listLayers(QStringLiteral("/d/a.gpkg")), MivoError);

  d.setReply(R"([{"a": null, "b": 1.0}, {"a": "x"}])");
  const QList<AttrMap> attrs = n.loadAttrsByFid(QStringLiteral("/d/a.shp"), {7, 8}, 0);
  ASSERT_EQ(attrs.size(), 2);
  // A null attribute read by id arrives as the text "null". Column reads differ: there a null
  // becomes a null QString, as the check on column "a" shows.
  EXPECT_EQ(attrs[0].value("a"), QStringLiteral("null"));
  EXPECT_EQ(attrs[0].value("b"), QStringLiteral("1.0"));
  EXPECT_EQ(attrs[1].value("a"), QStringLiteral("x"));
  // Two objects for three ids cannot be paired with the ids: a failure, never shifted rows.
  try {
    n.loadAttrsByFid(QStringLiteral("/d/a.shp"), {7, 8, 9}, 0);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("属性读取失败：/d/a.shp"));
  }
  // Too many objects are refused like too few, since the pairing with the ids goes by position.
  d.setReply(R"([{"a": 1}, {"a": 2}, {"a": 3}, {"a": 4}])");
  EXPECT_THROW(n.loadAttrsByFid(QStringLiteral("/d/a.shp"), {7, 8, 9}, 0), MivoError);
  const int before = d.allocated();
  EXPECT_TRUE(n.loadAttrsByFid(QStringLiteral("/d/a.shp"), {}, 0).isEmpty());
  EXPECT_EQ(d.allocated(), before);  // no engine call for no ids

  // Three cases for a column: a list gives its values, a null gives an entry with no values, and a
  // name missing from the reply gets no entry at all.
  d.setReply(R"({"columns": {"a": [null, 1, "t"], "b": null}})");
  const auto cols = n.loadFieldColumns(QStringLiteral("/d/a.shp"), {"a", "b", "c"}, 1);
  EXPECT_EQ(cols.value("a"), (QStringList{QString(), "1", "t"}));
  EXPECT_TRUE(cols.contains("b") && cols.value("b").isEmpty());
  EXPECT_FALSE(cols.contains("c"));
  // A reply without "columns" counts as no columns found, not as a failure.
  d.setReply(R"({"other": 1})");
  EXPECT_TRUE(n.loadFieldColumns(QStringLiteral("/d/a.shp"), {"a"}, 0).isEmpty());

  // With NULL as the answer, each read must turn it into its own message with the path in it,
  // instead of the general one for text calls.
  d.setTextMode(1);
  try {
    n.listLayers(QStringLiteral("/d/b.gpkg"));
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法列出图层：/d/b.gpkg"));
  }
  try {
    n.loadAttrsByFid(QStringLiteral("/d/b.shp"), {1}, 0);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("属性读取失败：/d/b.shp"));
  }
  try {
    n.loadFieldColumns(QStringLiteral("/d/b.shp"), {"a"}, 0);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("整列字段读取失败：/d/b.shp"));
  }
  // The echo is not JSON, so these reads throw, but the recorded call still shows how the
  // arguments were sent.
  d.setTextMode(0);
  // 1 << 40 is 1099511627776, too big for 32 bits, so ids have to stay 64 bits wide all the way.
  // Negative ids are passed on as they are.
  EXPECT_THROW(n.loadAttrsByFid(QStringLiteral("/d/a.shp"), {-1, 1LL << 40}, 3), MivoError);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_load_attrs_by_fid_ex|/d/a.shp|3|-1,1099511627776"));
  EXPECT_THROW(n.loadFieldColumns(QStringLiteral("/d/a.shp"), {"名称", "b"}, 2), MivoError);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_load_field_columns_ex|/d/a.shp|2|[\"名称\",\"b\"]"));
  EXPECT_EQ(d.badFrees(), 0);
}

TEST(MivoNativeRaster, PreviewSizeAndFailures) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  d.setTextMode(0);
  const char* ok = R"({"transform_status":"ok","bounds_wgs84":[100,20,101,21]})";
  // The longer side is limited to 1024 and the other scaled with it: 4000x3000 gives 3000 * 1024 /
  // 4000 = 768. 1025x10 gives 9.99, rounded to 10, and 5000x2 gives 0.41, raised to the minimum of
  // 1. Smaller rasters are not enlarged.
  const struct {
    int w, h, pw, ph;
  } sizes[] = {{4000, 3000, 1024, 768}, {1024, 10, 1024, 10}, {1025, 10, 1024, 10},
               {10, 2048, 5, 1024},     {5000, 2, 1024, 1},   {3, 2, 3, 2}};
  for (const auto& s : sizes) {
    d.setRaster(ok, s.w, s.h);
    const RasterPreview p = n.loadRasterPreview(QStringLiteral("/r.tif"));
    EXPECT_EQ(p.width, s.pw) << s.w << "x" << s.h;
    EXPECT_EQ(p.height, s.ph) << s.w << "x" << s.h;
    // Four bytes for each pixel of the reduced size.
    EXPECT_EQ(p.rgba.size(), qsizetype(s.pw) * s.ph * 4);
  }
  d.setRaster(R"({"transform_status":"ok","bounds_wgs84":[1,2,3,4],
                  "render_bounds_wgs84":[5,6,7,8]})",
              2, 2);
  // When the metadata has both kinds of bounds, the render bounds are used.
  EXPECT_EQ(n.loadRasterPreview(QStringLiteral("/r.tif")).bounds, (QList<double>{5, 6, 7, 8}));

  // Each row breaks one thing: three bounds instead of four, no transform status, a width of zero,
  // and a read that fails with status 3. The status is quoted in the message even when missing,
  // which leaves it blank after the equals sign.
  const struct {
    const char* info;
    int w, h, status;
    const char* message;
  } failures[] = {
      {R"({"transform_status":"ok","bounds_wgs84":[1,2,3]})", 2, 2, 0,
       "栅格无法可靠定位到 WGS84(transform_status=ok)"},
      {R"({"bounds_wgs84":[1,2,3,4]})", 2, 2, 0, "栅格无法可靠定位到 WGS84(transform_status=)"},
      {ok, 0, 5, 0, "栅格尺寸非法"},
      {ok, 4, 4, 3, "读取栅格 RGBA 失败"},
  };
  for (const auto& f : failures) {
    d.setRaster(f.info, f.w, f.h);
    d.setStatus(f.status);
    try {
      n.loadRasterPreview(QStringLiteral("/r.tif"));
      ADD_FAILURE() << f.message;
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(f.message));
    }
    EXPECT_EQ(d.openHandles(), 0);  // closed on every path
  }
  d.setStatus(0);
  // With the status back at 0, the failures from here on come from the NULL text alone.
  d.setTextMode(1);
  try {
    n.loadRasterPreview(QStringLiteral("/r.tif"));
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法读取栅格元数据: /r.tif"));
  }
  try {
    n.rasterInfo(QStringLiteral("/r.tif"));
    FAIL();
  } catch (const MivoError& e) {
    // The same trouble has two messages: rasterInfo writes a full-width colon, the preview above
    // an ASCII one with a space. The texts are compared exactly, so changing either breaks its
    // check.
    EXPECT_EQ(e.message(), QStringLiteral("无法读取栅格元数据：/r.tif"));
  }
  EXPECT_THROW(n.rasterOpen(QStringLiteral("/r.tif")), MivoError);
  d.setTextMode(0);
  EXPECT_EQ(d.badFrees(), 0);
}

TEST(MivoNativeRaster, WindowsNodataAndDemCalls) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  d.setRaster(R"({"transform_status":"ok"})", 600, 400);
  RasterHandle r = n.rasterOpen(QStringLiteral("/r.tif"));
  EXPECT_EQ(n.rasterWidth(r), 600);
  EXPECT_EQ(n.readRgbaWindow(r, 0, 0, 512, 512, 256, 256).size(), 256 * 256 * 4);
  // Window first, then the size to read it into: column 1, row 2, 3 wide and 4 high, delivered as
  // 2 by 2, hence four values.
  const Float64Array band = n.readBandF64(r, 1, 2, 3, 4, 2, 2);
  EXPECT_EQ(band, (Float64Array{0, 0.5, 1.0, 1.5}));
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_read_band_f64|1|1|2|3|4|2|2"));
  d.setStatus(2);
  try {
    n.readRgbaWindow(r, 0, 0, 512, 512, 256, 256);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("窗口读取失败: (0,0,512,512)→(256,256)"));
  }
  try {
    n.readBandF64(r, 5, 6, 7, 8, 9, 10);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("波段窗口读取失败: (5,6,7,8)→(9,10)"));
  }
  // A failing status and a raster without a nodata value look the same to the caller: both give no
  // value and neither throws.
  EXPECT_EQ(n.bandNodata(r), std::nullopt);  // engine error
  d.setStatus(0);
  // The flag decides. With 0 the -9999 beside it is ignored, with 1 the same number is returned.
  d.setNodata(0, -9999);
  EXPECT_EQ(n.bandNodata(r), std::nullopt);
  d.setNodata(1, -9999);
  EXPECT_EQ(n.bandNodata(r), -9999.0);
  n.rasterClose(r);
  EXPECT_EQ(d.openHandles(), 0);

  // The last two arguments change places on the way: 100 and 5 here reach the engine as 5 and then
  // 100.
  n.demContour(QStringLiteral("/in.tif"), QStringLiteral("/out.gpkg"), 100, 5);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_dem_contour|/in.tif|/out.gpkg|5|100|ELEV"));
  // The arguments left out here are filled in by the binding, and the recorded call pins those
  // default values.
  n.demProcess(QStringLiteral("/in.tif"), QStringLiteral("/o.tif"), QStringLiteral("slope"));
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_dem_process|/in.tif|/o.tif|slope|1|315|45|(null)"));
  n.demHillshade(QStringLiteral("/in.tif"), QStringLiteral("/h.tif"));
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_dem_hillshade|/in.tif|/h.tif|1|315|45"));
  d.setStatus(3);
  // The status is returned as it is, so a caller has to look at it; no exception is thrown.
  EXPECT_EQ(n.rasterBuildOverviews(QStringLiteral("/r.tif")), 3);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_raster_build_overviews|/r.tif|0|0"));
  d.setStatus(0);
}

TEST(MivoNativeTopology, FlatArraysCrossAsCopiesWithTheirCounts) {
  Double d(doublePath("full"));
  MivoNative n(doublePath("full"));
  d.setTextMode(0);
  // An empty layer is valid, but its offsets still need the leading 0. An empty offsets array is
  // refused below.
  EXPECT_EQ(n.detectOverlapsF64({}, {}, {0}),
            QStringLiteral("mivo_detect_overlaps_f64|fc=0,rc=0,v=0,last=0"));
  // Eight numbers make four vertices, the 4 in the counts below. The first number comes back as
  // xy0, which shows that the contents arrived and not just the lengths.
  const Float64Array xy{120.5, 30, 121, 30, 121, 31, 120.5, 30};
  // The tolerance is compared with 17 significant digits, enough to tell any two doubles apart, so
  // rounding on the way would show.
  EXPECT_EQ(n.detectGapsF64(xy, {4}, {0, 1}, 0.5 / 111320),
            QStringLiteral("mivo_detect_gaps_f64|fc=1,rc=1,v=4,last=1,xy0=120.5|") +
                QString::number(0.5 / 111320, 'g', 17));
  EXPECT_EQ(n.detectSpikesF64(xy, {4}, {0, 1}, 1.0, 0.5),
            QStringLiteral("mivo_detect_spikes_f64|fc=1,rc=1,v=4,last=1,xy0=120.5|1|0.5"));
  EXPECT_EQ(n.fixOverlapsGeoJson(QStringLiteral("{}")),
            QStringLiteral("mivo_fix_overlaps_geojson|{}"));
  // Arrays that disagree never reach the engine.
  n.isValid(QStringLiteral("marker"));
  // Three ways to disagree: two numbers where four vertices are claimed, offsets that run to ring
  // 2 when there is one, and no offsets at all.
  EXPECT_THROW(n.detectKinksF64({0, 0}, {4}, {0, 1}), MivoError);
  EXPECT_THROW(n.detectKinksF64(xy, {4}, {0, 2}), MivoError);
  EXPECT_THROW(n.detectKinksF64(xy, {4}, {}), MivoError);
  EXPECT_EQ(d.lastCall(), QStringLiteral("mivo_is_valid|marker"));

  EXPECT_EQ(n.featurePlanarAreasF64(xy, {4}, {0, 1}, 32650), (Float64Array{100}));
  // Without a usable coordinate system code there is no area, and the answer is empty instead of
  // an exception.
  EXPECT_TRUE(n.featurePlanarAreasF64(xy, {4}, {0, 1}, 0).isEmpty());
  EXPECT_EQ(n.featureGeodesicAreasF64(xy, {4}, {0, 1}), (Float64Array{200}));
  // The areas are given when the flag is true and the last code is 4326. Another code or a false
  // flag gives an empty array, which callers must take as "not computed" and not as zero.
  EXPECT_EQ(n._featurePlanarAreasForCompact(xy, {4}, {0, 1}, 1, 32650, true, 4326),
            (Float64Array{100}));
  EXPECT_TRUE(n._featurePlanarAreasForCompact(xy, {4}, {0, 1}, 1, 32650, true, 3857).isEmpty());
  EXPECT_TRUE(n._featurePlanarAreasForCompact(xy, {4}, {0, 1}, 1, 32650, false, 4326).isEmpty());
  d.setStatus(1);  // the engine reports failure with 0
  EXPECT_TRUE(n.featureGeodesicAreasF64(xy, {4}, {0, 1}).isEmpty());
  d.setStatus(0);
}

}  // namespace
}  // namespace terrakit
