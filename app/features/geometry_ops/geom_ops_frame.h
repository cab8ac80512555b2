#pragma once
// What every geometry operation shares: running on the work pool, guarded engine steps,
// decoding collections, GeoJSON <-> WKT through the engine, the UTM zone and the local metric
// frame, coordinate mapping and the emptiness tests.
#include <QFuture>
#include <QList>
#include <QString>
#include <QtConcurrent/QtConcurrent>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"

namespace terrakit::geom_ops {

// Runs `body` on the shared work pool (bounded to the cores; never a thread per call). Its value
// completes the future; anything it throws fails the future with a MivoError carrying the text.
// The operation belongs to the task whose feedback is current on the calling thread, if any
// (TaskFeedbackScope): the body runs under that feedback, the engine's work on the worker polls
// its cancel flag, and once it is cancelled the future fails with TaskCancelled, whatever the
// body still produced being dropped.
template <typename F>
auto runGeomOp(F body) -> QFuture<std::invoke_result_t<F&>> {
  return QtConcurrent::run(
      &workPool(), [body = std::move(body), feedback = currentTaskFeedback()]() mutable {
        TaskFeedbackScope scope(feedback);
        // The operation's own work, until a step of its own names itself (the result layer).
        if (feedback) feedback->setStepName(QStringLiteral("几何计算"));
        const auto cancelled = [&feedback] { return feedback && feedback->isCancelled(); };
        try {
          if (cancelled()) throw TaskCancelled();
          auto run = [&] {
            MivoNative* engine = nullptr;
            try {
              if (feedback) engine = &MivoNative::instance();
            } catch (...) {  // work that needs no engine still runs; the rest fails in it
            }
            if (!engine) return body();
            MivoCancelScope engineCancel(*engine, feedback.get());
            return body();
          };
          if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            run();
            if (cancelled()) throw TaskCancelled();
          } else {
            auto result = run();
            if (cancelled()) throw TaskCancelled();
            return result;
          }
        } catch (const TaskCancelled&) {
          throw;
        } catch (const QException&) {
          if (cancelled()) throw TaskCancelled();  // an engine call stopped by the cancel
          throw;
        } catch (const std::exception& e) {
          if (cancelled()) throw TaskCancelled();
          throw MivoError(QStringLiteral("几何运算出错：") + QString::fromUtf8(e.what()));
        } catch (...) {
          if (cancelled()) throw TaskCancelled();
          throw MivoError(QStringLiteral("几何运算出错"));
        }
      });
}

// Calls fn(i, binding) for every i in [0, n), in chunks over the pool's idle threads (each with
// its own thread's binding) and inline; returns when all are done. Callers write per-index slots
// and read them in input order afterwards. Under a task's feedback every index first looks at
// the cancel flag, and the engine's work inside fn polls it too.
template <typename F>
void forEachIndexChunked(qsizetype n, F&& fn) {
  parallelRanges(n, 32, [&](qsizetype begin, qsizetype end) {
    const TaskFeedbackPtr feedback = currentTaskFeedback();
    MivoNative& m = MivoNative::instance();
    MivoCancelScope engineCancel(m, feedback.get());
    for (qsizetype i = begin; i < end; ++i) {
      if (feedback) feedback->throwIfCancelled();
      fn(i, m);
    }
  });
}

// bufferGeoJsonAsync's work on the calling thread, for operations that already run on the pool.
QString _bufferGeoJson(const QString& collection, bool dissolve, double distanceM, int capStyle,
                       int joinStyle);

// optimizeVerticesGeoJsonAsync's work on the calling thread, and its clean-up of one path
// given in metres (a ring without its closing position when `closed`): the indices of the
// positions that stay, or none when the path stays as it was.
VertexOptimizationResult _optimizeVerticesGeoJson(const QString& collection, double toleranceM);
std::optional<std::vector<size_t>> _keptPathPositions(
    const std::vector<std::pair<double, double>>& original, bool closed, double tol);

// makeValidGeoJsonAsync's work on the calling thread.
MakeValidResult _makeValidGeoJson(const QString& collection);

// measureGeoJsonAsync's work on the calling thread.
QString _measureGeoJson(const QString& collection, std::optional<AreaBasis> basis = std::nullopt);

// spatialJoinGeoJsonAsync's work on the calling thread.
QString _spatialJoinGeoJson(const QString& a, const QString& b, const QString& predicate,
                            const QStringList& fields);

// spatialRelateAsync's work on the calling thread, and its record of the features of a layer of
// `total` features (`matched` one flag per feature), listing at most `maxListed` indices (every
// one when negative).
QString _spatialRelateGeoJson(const QString& a, const QString& b, const QString& predicate,
                              int maxListed = kRelateListedIndices);
QString _relateRecord(const QString& predicate, qsizetype total, const QList<bool>& matched,
                      int maxListed = kRelateListedIndices);

// overlayGeoJsonAsync's work on the calling thread.
QString _overlayGeoJson(const QString& a, const QString& b, const QString& operation);

// eliminateGeoJsonAsync's work on the calling thread.
QString _eliminateGeoJson(const QString& collection, double maxAreaM2);

// extractOutlineLineFromGeoJsonAsync's work on the calling thread.
QString _outlineLinesGeoJson(const QString& collection, bool exteriorOnly);

// dissolveGeoJsonAsync's work on the calling thread.
QString _dissolveGeoJson(const QString& collection, const std::optional<QString>& field);

// A guarded text step: the text, or none when the step throws or answers an empty text.
template <typename F>
std::optional<QString> _try(F&& step) {
  try {
    QString s = step();
    if (s.isEmpty()) return std::nullopt;
    return s;
  } catch (...) {
    return std::nullopt;
  }
}

// A guarded integer step: the integer, or none when the step throws.
template <typename F>
std::optional<int> _tryInt(F&& step) {
  try {
    return int(step());
  } catch (...) {
    return std::nullopt;
  }
}

// The collection text as a JSON object; throws MivoError when it is not one.
Json decodeCollection(const QString& text);
// Its "features" as a list (empty for a missing or null value); throws MivoError when it is
// anything else. A collection that is not needed afterwards gives its list up without a copy.
Json featuresOf(const Json& collection);
Json featuresOf(Json&& collection);
// The feature's "geometry"/"properties" (null when absent); throws MivoError when the feature
// is not an object.
const Json& geometryOf(const Json& feature);
// "properties" as an object: null or absent gives {}; anything else but an object throws.
Json propertiesOf(const Json& feature);

// The number (from 1) of the first feature with a position the engine refuses: one that is
// not two or three finite numbers within ±1e100 at the depth its geometry's type gives; 0 when
// there is none.
size_t firstFeatureWithBadPosition(const Json& features);
// Throws the MivoError that names that feature when the collection text has one; nothing for
// a text that is no collection (its own reading reports that).
void throwIfBadPositions(const QString& collection);
// Runs an engine step on the given collections; when it fails (not by a cancel) and one of them
// holds such a position, the failure names that feature instead of the engine's bare text.
template <typename Step>
auto explainingBadPositions(std::initializer_list<const QString*> collections, Step&& step)
    -> decltype(step());

// {"type":"FeatureCollection","features":[...]} as text; the empty one.
QString collectionText(Json features);
QString emptyCollectionText();
Json featureJson(Json properties, Json geometry);

// A geometry object to WKT through the engine; none on failure.
std::optional<QString> geometryToWkt(MivoNative& m, const Json& geometry);
// WKT to a GeoJSON value through the engine; none when the step fails or the text is not JSON.
std::optional<Json> wktToGeometry(MivoNative& m, const QString& wkt);

struct LngLat {
  double lng = 0;
  double lat = 0;
};

// Centre of the bounding box of all positions of the features' geometries; (0, 0) without any.
LngLat _bboxCenter(const Json& features);

// A local equirectangular frame in metres around a centre.
struct LocalMetricFrame {
  static constexpr double kMetresPerDegree = 111319.49079327358;  // 6 378 137 × π / 180
  explicit LocalMetricFrame(LngLat centre);
  LngLat centre;
  double kx;
  double ky = kMetresPerDegree;
  std::pair<double, double> toMeters(double lng, double lat) const {
    return {(lng - centre.lng) * kx, (lat - centre.lat) * ky};
  }
  std::pair<double, double> toLngLat(double x, double y) const {
    return {centre.lng + x / kx, centre.lat + y / ky};
  }
};

using PointFn = std::function<std::pair<double, double>(double, double)>;

// Positions (lists whose items 0 and 1 are numbers) replaced by fn of their x and y (a height
// is dropped); other lists mapped item by item; anything else unchanged.
Json _mapGeoJsonCoords(const Json& coords, const PointFn& fn);
// A copy of the geometry with its "coordinates" mapped; the members of a GeometryCollection are
// mapped too, so no member is left in the other frame.
Json _mapGeometryCoords(const Json& geometry, const PointFn& fn);

// True when the WKT has no position at all (or does not convert).
bool _isEmptyWktGeometry(MivoNative& m, const QString& wkt);
// True when a geometry just reprojected to metres still has every coordinate inside the
// longitude and latitude ranges: the reprojection did not really happen.
bool _projectedWktStillLooksGeographic(MivoNative& m, const QString& wkt);

// The union of all WKTs: one cascaded union over a collection of them, falling back to a fold
// of pairwise unions (a failing step leaves that geometry out) followed, when `dissolveFold`,
// by a unary union of the fold. None when the list is empty.
std::optional<QString> unionAll(MivoNative& m, const QList<QString>& wkts, bool dissolveFold);

// The metric frame of one call: the UTM zone of the data, or the local frame around its centre
// when the reprojection is unavailable or leaves the coordinates in degrees. Its conversions
// take the binding of the thread they run on.
class MetricFrame {
public:
  MetricFrame(LngLat centre, int epsg, bool local)
      : _local(centre), _epsg(epsg), _useLocal(local) {}
  // The frame for `features`, chosen once on the first geometry that converts: UTM unless its
  // reprojection fails or still looks geographic.
  static MetricFrame choose(MivoNative& m, const Json& features);

  bool isLocal() const { return _useLocal; }
  int epsg() const { return _epsg; }
  std::optional<QString> geomToMetricWkt(MivoNative& m, const Json& geometry) const;
  // A WGS 84 WKT in metres.
  std::optional<QString> wktToMetric(MivoNative& m, const QString& wkt) const;
  std::optional<Json> metricWktToWgs84Geometry(MivoNative& m, const QString& wkt) const;

private:
  LocalMetricFrame _local;
  int _epsg;
  bool _useLocal;
};

// A bounding box in the units of the coordinates.
struct Box {
  double minX, minY, maxX, maxY;
};
// The box of every position under the geometry's "coordinates" (and under the members of a
// collection); none without a position.
std::optional<Box> boxOfGeometry(const Json& geometry);
// The box of the positions of a WKT text (items 0 and 1 of each); none without a position.
std::optional<Box> boxOfWkt(const QString& wkt);
// Boxes that only touch intersect.
inline bool boxesMeet(const Box& a, const Box& b) {
  return a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;
}

// A packed R-tree over boxes, built once; queries answer the indices of the boxes that meet a
// box, ascending, so that callers can keep "the first in order" rules. Boxes are widened by a
// hair so that rounding on the way to the engine never hides a contact: the index only ever
// passes too many candidates, never too few.
class BoxIndex {
public:
  // `boxes[i]` is item i; items without a box are never answered.
  explicit BoxIndex(const std::vector<std::optional<Box>>& boxes);
  std::vector<qsizetype> query(const Box& box) const;
  bool anyMeets(const Box& box) const;

private:
  struct Node {
    Box box;
    qsizetype first;  // children (nodes of the level below, or items on the lowest level)
    qsizetype count;
  };
  template <typename Visit>
  bool visit(const Box& box, Visit&& fn) const;
  std::vector<Box> _itemBoxes;
  std::vector<qsizetype> _items;           // item ids in leaf order
  std::vector<std::vector<Node>> _levels;  // _levels[0] holds the leaves' parents
};

template <typename Step>
auto explainingBadPositions(std::initializer_list<const QString*> collections, Step&& step)
    -> decltype(step()) {
  try {
    return step();
  } catch (const MivoError&) {
    if (const TaskFeedbackPtr f = currentTaskFeedback(); f && f->isCancelled()) throw;
    for (const QString* text : collections) throwIfBadPositions(*text);
    throw;
  }
}

}  // namespace terrakit::geom_ops
