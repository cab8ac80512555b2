// Vector loading into the compact record: one layer of a data set read in bulk through GDAL's
// column-oriented (Arrow) stream, converted batch by batch on worker threads while GDAL reads
// on, reprojected to the target CRS and packed into flat arrays.
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_recordbatch.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "arrow_values.h"
#include "compact_batch.h"
#include "compact_record.h"
#include "engine.h"
#include "fgb_reader.h"
#include "large_buffer.h"
#include "mivo.h"

#include "source_open.h"

namespace mivo {

namespace {

// Features per Arrow batch: small enough that a batch stays in cache while GDAL fills it and
// that the workers get many pieces to share, large enough that the per-batch cost vanishes.
constexpr int kFeaturesPerBatch = 1024;

// Bytes of a FlatGeobuf file read at a time and decoded as one batch: about a thousand features
// of a few dozen vertices.
constexpr size_t kFgbBlockBytes = size_t(1) << 20;

// The calling thread's cancel flag, set with mivo_set_load_cancel_flag.
thread_local const volatile int32_t* tlsLoadCancel = nullptr;

// A cancel request ends the load: thrown where a flag check sees it, caught at the C boundary.
struct LoadCancelled {};

bool cancelRequested(const volatile int32_t* flag) {
  return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// What the record says about the source CRS.
struct SourceCrs {
  std::unique_ptr<OGRSpatialReference> srs;
  int epsg = 0;
  bool projected = false;
  std::string name;
  int areaMode = 0;
  double metresPerUnit = 1;
};

// Planar areas suit projected CRSs, except the Mercator family, which is conformal and
// inflates areas away from the equator.
bool planarAreasSuit(const OGRSpatialReference& srs, int epsg) {
  if (!srs.IsProjected()) return false;
  if (epsg == 3857 || epsg == 900913 || epsg == 3395) return false;
  const char* method = srs.GetAttrValue("PROJECTION");
  if (method) {
    const std::string m(method);
    if (m.find("Mercator") != std::string::npos && m.find("Transverse") == std::string::npos)
      return false;
  }
  return true;
}

SourceCrs describeCrs(const OGRSpatialReference* layerSrs) {
  SourceCrs crs;
  if (!layerSrs) return crs;
  crs.srs.reset(layerSrs->Clone());
  crs.epsg = epsgOf(crs.srs.get());
  crs.projected = crs.srs->IsProjected();
  if (const char* n = crs.srs->GetName()) crs.name = n;
  crs.areaMode = planarAreasSuit(*crs.srs, crs.epsg) ? 1 : 0;
  if (crs.projected) {
    const double u = crs.srs->GetLinearUnits(nullptr);
    if (std::isfinite(u) && u > 0) crs.metresPerUnit = u;
  }
  return crs;
}

int declaredKind(OGRwkbGeometryType type) {
  switch (wkbFlatten(type)) {
    case wkbPoint:
    case wkbMultiPoint:
      return kPointKind;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve:
    case wkbCurve:
      return kLineKind;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface:
    case wkbSurface:
    case wkbTriangle:
    case wkbTIN:
    case wkbPolyhedralSurface:
      return kPolygonKind;
    default:
      return -1;
  }
}

// Layers that declare no single type (DXF, KML, GeoJSON with mixed features) take the kind
// most of their features have; ties go to the kind with more dimensions.
int majorityKind(const uint64_t counts[3]) {
  int best = kPolygonKind;
  for (int k = kPolygonKind - 1; k >= kPointKind; --k) {
    if (counts[k] > counts[best]) best = k;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Worker threads converting batches while the reading thread goes on.

struct ConvertContext {
  const OGRSpatialReference* source = nullptr;  // null: no reprojection
  const OGRSpatialReference* target = nullptr;
  bool planar = false;
  bool ellipsoidal = false;
  const volatile int32_t* cancel = nullptr;  // the loading thread's cancel flag, if any
};

using BatchTask = std::function<void(Batch&)>;

// The record's arrays, filled batch after batch in reading order.
struct Assembly {
  LargeBuffer<double> xy;
  LargeBuffer<uint32_t> ringCounts;
  LargeBuffer<uint32_t> ringRoles;  // RingRole; holes are settled once the kind is known
  LargeBuffer<uint32_t> featureRingOffsets;
  LargeBuffer<int64_t> fids;
  LargeBuffer<char> attrsJson;  // {"field_names":[...],"attrs":[ ... ]}
  bool anyAttrs = false;
  uint64_t kinds[3] = {0, 0, 0};
  uint64_t unreadable = 0;
  double planar = 0;
  double ellipsoidal = 0;
  double bounds[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};

  size_t features() const { return fids.size(); }
  size_t rings() const { return ringCounts.size(); }

  // Where one batch goes in each array, taken in reading order.
  struct Slot {
    size_t xy = 0, rings = 0, features = 0, attrs = 0;
    bool comma = false;  // the batch's attribute text follows another's
  };

  // Whether every array sits in a reservation, so that batches whose room is taken can be
  // written side by side (their first touches of fresh pages on several threads at once).
  bool fixed() const {
    return xy.fixed() && ringCounts.fixed() && ringRoles.fixed() && featureRingOffsets.fixed() &&
           fids.fixed() && attrsJson.fixed();
  }

  // Takes the room of the batch in every array and adds its totals; called in reading order.
  Slot reserve(const Batch& b) {
    // Ring and vertex offsets are 32-bit in the record.
    if (rings() + b.ringCounts.size() > UINT32_MAX || (xy.size() + b.xy.size()) / 2 > UINT32_MAX)
      throw std::length_error("layer too large");
    Slot s{xy.size(), rings(), features(), attrsJson.size(), false};
    xy.grow(b.xy.size());
    xy.commit(b.xy.size());
    ringCounts.grow(b.ringCounts.size());
    ringCounts.commit(b.ringCounts.size());
    ringRoles.grow(b.ringRoles.size());
    ringRoles.commit(b.ringRoles.size());
    featureRingOffsets.grow(b.featureRings.size());
    featureRingOffsets.commit(b.featureRings.size());
    fids.grow(b.fids.size());
    fids.commit(b.fids.size());
    if (!b.attrs.empty()) {
      s.comma = anyAttrs;
      const size_t n = b.attrs.size() + (s.comma ? 1 : 0);
      attrsJson.grow(n);
      attrsJson.commit(n);
      anyAttrs = true;
    }
    for (int k = 0; k < 3; ++k) kinds[k] += b.kindCounts[k];
    unreadable += b.unreadable;
    planar += b.planarArea;
    ellipsoidal += b.geodesicArea;
    bounds[0] = std::min(bounds[0], b.bounds[0]);
    bounds[1] = std::min(bounds[1], b.bounds[1]);
    bounds[2] = std::max(bounds[2], b.bounds[2]);
    bounds[3] = std::max(bounds[3], b.bounds[3]);
    return s;
  }

  // Writes the batch into the room reserve() took for it.
  void write(const Slot& s, const Batch& b) {
    if (!b.xy.empty()) std::memcpy(xy.data() + s.xy, b.xy.data(), b.xy.size() * sizeof(double));
    if (!b.ringCounts.empty())
      std::memcpy(ringCounts.data() + s.rings, b.ringCounts.data(),
                  b.ringCounts.size() * sizeof(uint32_t));
    uint32_t* roles = ringRoles.data() + s.rings;
    for (size_t r = 0; r < b.ringRoles.size(); ++r) roles[r] = b.ringRoles[r];
    uint32_t ring = uint32_t(s.rings);
    uint32_t* offsets = featureRingOffsets.data() + s.features;
    for (size_t f = 0; f < b.featureRings.size(); ++f) {
      offsets[f] = ring;
      ring += b.featureRings[f];
    }
    if (!b.fids.empty())
      std::memcpy(fids.data() + s.features, b.fids.data(), b.fids.size() * sizeof(int64_t));
    if (!b.attrs.empty()) {
      char* at = attrsJson.data() + s.attrs;
      if (s.comma) *at++ = ',';
      std::memcpy(at, b.attrs.data(), b.attrs.size());
    }
  }

  void append(const Batch& b) { write(reserve(b), b); }

  // Empties every array but the first `attrsHead` bytes of the attribute text, to read the
  // layer again from its start.
  void restart(size_t attrsHead) {
    xy.truncate(0);
    ringCounts.truncate(0);
    ringRoles.truncate(0);
    featureRingOffsets.truncate(0);
    fids.truncate(0);
    attrsJson.truncate(attrsHead);
    anyAttrs = false;
    kinds[0] = kinds[1] = kinds[2] = 0;
    unreadable = 0;
    planar = ellipsoidal = 0;
    bounds[0] = bounds[1] = INFINITY;
    bounds[2] = bounds[3] = -INFINITY;
  }
};

// Converts batches on worker threads while the reading thread goes on, and appends them to the
// assembly in reading order. Each worker reuses its own batch buffers, so the bulk of the
// memory is touched once, in the assembly.
class BatchPipeline {
public:
  BatchPipeline(const ConvertContext& ctx, unsigned workers, Assembly& out) : _ctx(ctx), _out(out) {
    for (unsigned i = 0; i < workers; ++i) _threads.emplace_back([this] { workerLoop(); });
  }
  ~BatchPipeline() {
    {
      std::lock_guard lock(_mutex);
      _closing = true;
    }
    _wake.notify_all();
    _turn.notify_all();
    for (auto& t : _threads) t.join();
  }

  // Queues a batch; blocks while too many are waiting, so memory stays bounded. Without
  // worker threads the batch is converted at once on the calling thread.
  void submit(BatchTask task) {
    std::unique_lock lock(_mutex);
    const size_t index = _submitted++;
    if (_threads.empty()) {
      lock.unlock();
      if (_ctx.source && !_inlineCt) _inlineCt = makeTransform();
      run(index, task, _inlineCt.get(), _inlineBatch);
      return;
    }
    _room.wait(lock, [this] {
      return _queue.size() < 2 * _threads.size() || _failed || cancelRequested(_ctx.cancel);
    });
    _queue.push_back({index, std::move(task)});
    lock.unlock();
    _wake.notify_one();
  }

  // True once a batch failed or the load was cancelled; the reading thread stops then.
  bool failed() {
    std::lock_guard lock(_mutex);
    return _failed || cancelRequested(_ctx.cancel);
  }

  // Waits until every queued batch is in the assembly; rethrows the first failure.
  void finish() {
    std::unique_lock lock(_mutex);
    _turn.wait(lock, [this] { return _written == _submitted || _failed; });
    if (_error) std::rethrow_exception(_error);
  }

private:
  struct Item {
    size_t index;
    BatchTask task;
  };

  // A coordinate transformation belongs to one thread; each makes its own from the shared,
  // read-only CRS definitions.
  std::unique_ptr<OGRCoordinateTransformation> makeTransform() {
    if (!_ctx.source) return nullptr;
    std::unique_ptr<OGRSpatialReference> src;
    std::unique_ptr<OGRSpatialReference> dst;
    {
      std::lock_guard lock(_srsMutex);
      src.reset(_ctx.source->Clone());
      dst.reset(_ctx.target->Clone());
    }
    std::unique_ptr<OGRCoordinateTransformation> ct(
        OGRCreateCoordinateTransformation(src.get(), dst.get()));
    if (!ct) throw std::runtime_error("no coordinate transformation");
    return ct;
  }

  void run(size_t index, BatchTask& task, OGRCoordinateTransformation* ct, Batch& batch) {
    batch.clear();
    task(batch);
    task = nullptr;  // releases the source batch's memory before waiting for the turn
    transformBatch(batch, ct);
    finishBatch(batch, _ctx.ellipsoidal);
    {
      std::unique_lock lock(_mutex);
      _turn.wait(lock, [&] { return _committed == index || _failed || _closing; });
      if (_committed != index) return;
    }
    // Only the batch whose turn it is takes its room, so this needs no lock. Arrays that never
    // move are written after the turn is passed on, beside the writes of later batches.
    if (_out.fixed()) {
      const Assembly::Slot slot = _out.reserve(batch);
      {
        std::lock_guard lock(_mutex);
        ++_committed;
      }
      _turn.notify_all();
      _out.write(slot, batch);
    } else {
      _out.append(batch);
      {
        std::lock_guard lock(_mutex);
        ++_committed;
      }
    }
    {
      std::lock_guard lock(_mutex);
      ++_written;
    }
    _turn.notify_all();
  }

  void workerLoop() {
    QuietErrors quiet;  // failures reach the caller as the load's result, not as console noise
    std::unique_ptr<OGRCoordinateTransformation> ct;
    Batch batch;
    for (;;) {
      Item item;
      {
        std::unique_lock lock(_mutex);
        _wake.wait(lock, [this] { return !_queue.empty() || _closing; });
        if (_queue.empty()) return;
        item = std::move(_queue.front());
        _queue.pop_front();
      }
      _room.notify_one();
      try {
        if (cancelRequested(_ctx.cancel)) throw LoadCancelled{};
        if (!failed()) {
          if (_ctx.source && !ct) ct = makeTransform();
          run(item.index, item.task, ct.get(), batch);
        }
      } catch (...) {
        {
          std::lock_guard lock(_mutex);
          if (!_error) _error = std::current_exception();
          _failed = true;
        }
        _turn.notify_all();
        _room.notify_all();
      }
    }
  }

  ConvertContext _ctx;
  Assembly& _out;
  std::mutex _srsMutex;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _room;
  std::condition_variable _turn;
  std::deque<Item> _queue;
  std::vector<std::thread> _threads;
  size_t _submitted = 0;
  size_t _committed = 0;
  size_t _written = 0;  // batches whose arrays are all written
  bool _closing = false;
  bool _failed = false;
  std::exception_ptr _error;
  std::unique_ptr<OGRCoordinateTransformation> _inlineCt;  // the calling thread's, when inline
  Batch _inlineBatch;
};

// ---------------------------------------------------------------------------------------------
// Reading through the Arrow stream.

struct ArrowArrayHolder {
  ArrowArray array{};
  ~ArrowArrayHolder() {
    if (array.release) array.release(&array);
  }
};

struct ArrowSchemaHolder {
  ArrowSchema schema{};
  ~ArrowSchemaHolder() {
    if (schema.release) schema.release(&schema);
  }
};

struct ArrowStreamHolder {
  ArrowArrayStream stream{};
  ~ArrowStreamHolder() {
    if (stream.release) stream.release(&stream);
  }
};

// The value of an Arrow metadata key ("ARROW:extension:name"), or empty.
std::string arrowMetadata(const char* metadata, std::string_view key) {
  if (!metadata) return {};
  const char* p = metadata;
  int32_t pairs;
  std::memcpy(&pairs, p, 4);
  p += 4;
  for (int32_t i = 0; i < pairs; ++i) {
    int32_t len;
    std::memcpy(&len, p, 4);
    p += 4;
    const std::string_view k(p, size_t(len));
    p += len;
    std::memcpy(&len, p, 4);
    p += 4;
    const std::string_view v(p, size_t(len));
    p += len;
    if (k == key) return std::string(v);
  }
  return {};
}

// Which columns of the stream's batches hold what.
struct ArrowLayout {
  int fid = -1;
  int geometry = -1;
  std::vector<int> attrs;
  std::vector<std::string> attrKeys;  // "\"name\":" ready to write
  std::vector<std::string> fieldNames;
};

std::optional<ArrowLayout> arrowLayout(const ArrowSchema& schema, OGRLayerH layer) {
  if (!schema.format || std::string_view(schema.format) != "+s") return std::nullopt;
  ArrowLayout layout;
  const char* fidName = OGR_L_GetFIDColumn(layer);
  const std::string fidColumn = fidName && *fidName ? fidName : "OGC_FID";
  const char* geomName = OGR_L_GetGeometryColumn(layer);
  const std::string geomColumn = geomName && *geomName ? geomName : "wkb_geometry";
  std::vector<bool> isGeometry(size_t(schema.n_children), false);
  for (int64_t i = 0; i < schema.n_children; ++i) {
    const ArrowSchema& c = *schema.children[i];
    const std::string ext = arrowMetadata(c.metadata, "ARROW:extension:name");
    isGeometry[size_t(i)] = ext == "ogc.wkb" || ext == "geoarrow.wkb";
  }
  for (int64_t i = 0; i < schema.n_children; ++i) {
    const ArrowSchema& c = *schema.children[i];
    const std::string_view fmt = c.format ? c.format : "";
    const std::string_view name = c.name ? c.name : "";
    if (layout.fid < 0 && i == 0 && fmt == "l" && name == fidColumn) {
      layout.fid = int(i);
    } else if (isGeometry[size_t(i)] ||
               (layout.geometry < 0 && name == geomColumn && (fmt == "z" || fmt == "Z"))) {
      if (layout.geometry < 0) layout.geometry = int(i);
    } else {
      layout.attrs.push_back(int(i));
      layout.fieldNames.emplace_back(name);
      std::string key;
      appendJsonString(key, name);
      key.push_back(':');
      layout.attrKeys.push_back(std::move(key));
    }
  }
  return layout;
}

// Converts rows [0, rows) of one record batch.
void convertArrowBatch(Batch& b, const ArrowSchema& schema, const ArrowArray& batch,
                       const ArrowLayout& layout, int64_t rows, bool withAttrs, bool planar) {
  b.fids.reserve(size_t(rows));
  b.featureRings.reserve(size_t(rows));
  const ArrowArray* fid = layout.fid >= 0 ? batch.children[layout.fid] : nullptr;
  const ArrowArray* geom = layout.geometry >= 0 ? batch.children[layout.geometry] : nullptr;
  const bool largeGeom = geom && std::string_view(schema.children[layout.geometry]->format) == "Z";
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t row = r + batch.offset;
    int64_t id = row;
    if (fid) std::memcpy(&id, static_cast<const int64_t*>(fid->buffers[1]) + row + fid->offset, 8);
    b.fids.push_back(id);

    const uint8_t* wkb = nullptr;
    size_t size = 0;
    if (geom) {
      const int64_t g = row + geom->offset;
      const bool valid = geom->null_count == 0 || !geom->buffers[0] ||
                         ((static_cast<const uint8_t*>(geom->buffers[0])[g >> 3] >> (g & 7)) & 1);
      if (valid) {
        int64_t begin = 0;
        int64_t end = 0;
        if (largeGeom) {
          begin = static_cast<const int64_t*>(geom->buffers[1])[g];
          end = static_cast<const int64_t*>(geom->buffers[1])[g + 1];
        } else {
          begin = static_cast<const int32_t*>(geom->buffers[1])[g];
          end = static_cast<const int32_t*>(geom->buffers[1])[g + 1];
        }
        wkb = static_cast<const uint8_t*>(geom->buffers[2]) + begin;
        size = size_t(end - begin);
      }
    }
    appendWkbFeature(b, wkb, size, planar);
  }
  if (!withAttrs) return;
  std::string& out = b.attrs;
  out.reserve(size_t(rows) * (16 + 24 * layout.attrs.size()));
  for (int64_t r = 0; r < rows; ++r) {
    if (r > 0) out.push_back(',');
    out.push_back('{');
    for (size_t k = 0; k < layout.attrs.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += layout.attrKeys[k];
      const int c = layout.attrs[k];
      appendArrowValueJson(out, *schema.children[c], *batch.children[c], r + batch.offset);
    }
    out.push_back('}');
  }
}

// ---------------------------------------------------------------------------------------------
// Reading feature by feature, where the Arrow stream is not available.

// "[a,b,c]" with each element written by `one`.
template <typename T, typename Fn>
void appendJsonList(std::string& out, const T* values, int n, Fn one) {
  out.push_back('[');
  for (int k = 0; k < n; ++k) {
    if (k) out.push_back(',');
    one(values[k]);
  }
  out.push_back(']');
}

void appendFieldJson(std::string& out, OGRFeatureH f, int i, OGRFieldType type,
                     OGRFieldSubType subtype) {
  if (!OGR_F_IsFieldSetAndNotNull(f, i)) {
    out += "null";
    return;
  }
  switch (type) {
    case OFTInteger:
      if (subtype == OFSTBoolean) {
        out += OGR_F_GetFieldAsInteger(f, i) ? "true" : "false";
      } else {
        appendJsonInt(out, OGR_F_GetFieldAsInteger(f, i));
      }
      return;
    case OFTInteger64:
      appendJsonInt(out, OGR_F_GetFieldAsInteger64(f, i));
      return;
    case OFTReal:
      appendJsonDouble(out, OGR_F_GetFieldAsDouble(f, i));
      return;
    case OFTString:
      appendJsonString(out, OGR_F_GetFieldAsString(f, i));
      return;
    case OFTIntegerList: {
      int n = 0;
      appendJsonList(out, OGR_F_GetFieldAsIntegerList(f, i, &n), n,
                     [&](int v) { appendJsonInt(out, v); });
      return;
    }
    case OFTInteger64List: {
      int n = 0;
      appendJsonList(out, OGR_F_GetFieldAsInteger64List(f, i, &n), n,
                     [&](GIntBig v) { appendJsonInt(out, v); });
      return;
    }
    case OFTRealList: {
      int n = 0;
      appendJsonList(out, OGR_F_GetFieldAsDoubleList(f, i, &n), n,
                     [&](double v) { appendJsonDouble(out, v); });
      return;
    }
    case OFTStringList: {
      char** v = OGR_F_GetFieldAsStringList(f, i);
      out.push_back('[');
      for (int k = 0; v && v[k]; ++k) {
        if (k) out.push_back(',');
        appendJsonString(out, v[k]);
      }
      out.push_back(']');
      return;
    }
    case OFTBinary: {
      int n = 0;
      const GByte* v = OGR_F_GetFieldAsBinary(f, i, &n);
      appendHex(out, v, size_t(n));
      return;
    }
    default:  // dates and times in OGR's own text form
      appendJsonString(out, OGR_F_GetFieldAsString(f, i));
      return;
  }
}

// Leaves new elements uninitialised on resize: the WKB export writes every byte of the room
// it is given, so zeroing it first would only cost time.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One batch of the per-feature reader: geometries as WKB and ready attribute JSON.
struct FeatureBatch {
  std::vector<uint8_t, UninitAllocator<uint8_t>> wkb;
  std::vector<size_t> wkbEnd;  // end offset of each feature's WKB
  std::vector<int64_t> fids;
  std::string attrs;
  uint64_t unreadable = 0;  // features whose shape GDAL could not read

  // Empties the batch for reuse, keeping its memory.
  void clear() {
    wkb.clear();
    wkbEnd.clear();
    fids.clear();
    attrs.clear();
    unreadable = 0;
  }
};

// Hands out feature batches and takes them back once converted, so that the readers fill
// memory that is already mapped and warm instead of fresh pages for every batch.
class FeatureBatchPool : public std::enable_shared_from_this<FeatureBatchPool> {
public:
  FeatureBatchPool() = default;
  FeatureBatchPool(const FeatureBatchPool&) = delete;
  FeatureBatchPool& operator=(const FeatureBatchPool&) = delete;
  ~FeatureBatchPool() {
    for (auto& fb : _free) delete fb;
  }

  // An empty batch that returns to the pool when its last holder lets go of it.
  std::shared_ptr<FeatureBatch> take() {
    FeatureBatch* fb = nullptr;
    {
      std::lock_guard lock(_mutex);
      if (!_free.empty()) {
        fb = _free.back();
        _free.pop_back();
      } else {
        // Room for every batch made, so that giving one back never allocates.
        _free.reserve(_made + 1);
        fb = new FeatureBatch;
        ++_made;
      }
    }
    fb->clear();
    return std::shared_ptr<FeatureBatch>(
        fb, [pool = shared_from_this()](FeatureBatch* p) noexcept { pool->give(p); });
  }

private:
  void give(FeatureBatch* fb) noexcept {
    std::lock_guard lock(_mutex);
    _free.push_back(fb);
  }

  std::mutex _mutex;
  std::vector<FeatureBatch*> _free;
  size_t _made = 0;  // batches handed out in all
};

// ---------------------------------------------------------------------------------------------

// Counts GDAL's failures on this thread while alive, printing nothing. A shape that GDAL
// cannot read comes out as a feature without geometry, with a failure raised for it.
class FailureCounter {
public:
  FailureCounter() { CPLPushErrorHandlerEx(&FailureCounter::handler, this); }
  ~FailureCounter() { CPLPopErrorHandler(); }
  FailureCounter(const FailureCounter&) = delete;
  FailureCounter& operator=(const FailureCounter&) = delete;
  uint64_t count() const { return _count; }

private:
  static void CPL_STDCALL handler(CPLErr level, CPLErrorNum, const char*) {
    if (level >= CE_Failure) ++static_cast<FailureCounter*>(CPLGetErrorHandlerUserData())->_count;
  }
  uint64_t _count = 0;
};

// The layer's attribute fields as the per-feature reader writes them.
struct FeatureFields {
  std::vector<std::string> keys;  // each field's JSON key with its colon
  std::vector<OGRFieldType> types;
  std::vector<OGRFieldSubType> subtypes;
  bool withAttrs = true;
};

// Adds feature f to the batch: its FID, its shape as WKB and its attribute text. Returns
// whether its shape was unreadable (GDAL failed on it since `failuresBefore`).
bool addFeature(FeatureBatch& fb, OGRFeatureH f, const FeatureFields& fields,
                const FailureCounter& failures, uint64_t failuresBefore) {
  bool unreadable = false;
  fb.fids.push_back(OGR_F_GetFID(f));
  if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
    const size_t at = fb.wkb.size();
    fb.wkb.resize(at + size_t(OGR_G_WkbSizeEx(g)));
    if (OGR_G_ExportToIsoWkb(g, wkbNDR, fb.wkb.data() + at) != OGRERR_NONE) {
      fb.wkb.resize(at);
      unreadable = true;
    }
  } else if (failures.count() > failuresBefore) {
    unreadable = true;  // GDAL could not read this feature's shape
  }
  fb.wkbEnd.push_back(fb.wkb.size());
  if (fields.withAttrs) {
    if (fb.fids.size() > 1) fb.attrs.push_back(',');
    fb.attrs.push_back('{');
    for (size_t i = 0; i < fields.keys.size(); ++i) {
      if (i) fb.attrs.push_back(',');
      fb.attrs += fields.keys[i];
      appendFieldJson(fb.attrs, f, int(i), fields.types[i], fields.subtypes[i]);
    }
    fb.attrs.push_back('}');
  }
  return unreadable;
}

// Null entries among rows [0, rows) of an Arrow column.
int64_t nullsIn(const ArrowArray& column, int64_t parentOffset, int64_t rows) {
  if (column.null_count == 0 || !column.buffers[0]) return 0;
  const auto* bits = static_cast<const uint8_t*>(column.buffers[0]);
  int64_t nulls = 0;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t i = r + parentOffset + column.offset;
    if (!((bits[i >> 3] >> (i & 7)) & 1)) ++nulls;
  }
  return nulls;
}

struct LoadRequest {
  std::string path;
  int layerIndex = 0;
  int targetEpsg = 4326;
  uint64_t maxFeatures = 0;   // 0: all
  uint64_t attrLimit = 0;     // 0: attributes of every feature
  int assumedSourceEpsg = 0;  // the CRS of a source that names none; 0: none
  const volatile int32_t* cancel = nullptr;
};

template <typename T>
T* cAlloc(size_t count) {
  void* p = std::malloc(sizeof(T) * std::max<size_t>(count, 1));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

char* cString(std::string_view s) {
  char* p = cAlloc<char>(s.size() + 1);
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// Converting workers beside the reading threads: together no more than the cores, as more
// only take turns on them, the more so on a busy machine.
unsigned workerCount(int64_t knownFeatures, unsigned readers) {
  if (knownFeatures >= 0 && knownFeatures <= 2 * kFeaturesPerBatch) return 0;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  if (readers > 0) return std::clamp(hw > readers ? hw - readers : 1u, 2u, 7u);
  return std::clamp(hw - 1, 1u, 7u);
}

// A shapefile can start reading at any record, so a large one is read by several threads at
// once, each with its own handle on the files. The records are cut into runs of a batch each,
// dealt out to the readers in turn, so that they advance side by side and only a few batches
// wait at any time; their batches go to the converting workers in reading order. A run's
// features are those whose FID (the record number) lies in it; deleted records are skipped as
// in a plain read.
class RangeReaders {
public:
  RangeReaders(const LoadRequest& req, const FeatureFields& fields, int64_t records, unsigned count)
      : _runs(std::max<int64_t>(1, (records + kFeaturesPerBatch - 1) / kFeaturesPerBatch)),
        _pool(std::make_shared<FeatureBatchPool>()) {
    for (unsigned k = 0; k < count; ++k) _readers.push_back(std::make_unique<Reader>());
    for (unsigned k = 0; k < count; ++k)
      _readers[k]->thread = std::thread([this, &req, &fields, k] { read(req, fields, k); });
  }
  ~RangeReaders() {
    _stop = true;
    for (auto& r : _readers) {
      { std::lock_guard lock(r->m); }
      r->cv.notify_all();
    }
    for (auto& r : _readers)
      if (r->thread.joinable()) r->thread.join();
  }
  RangeReaders(const RangeReaders&) = delete;
  RangeReaders& operator=(const RangeReaders&) = delete;

  // Hands every batch to `submit` in reading order, and adds up the features read and those
  // whose shape was unreadable; stops early when `stopped()` says so. Rethrows a reader's
  // failure.
  template <typename Submit, typename Stopped>
  void drain(Submit submit, Stopped stopped, uint64_t& delivered, uint64_t& unreadable) {
    for (int64_t run = 0; run < _runs; ++run) {
      Reader& r = *_readers[size_t(run) % _readers.size()];
      std::shared_ptr<FeatureBatch> fb;
      {
        std::unique_lock lock(r.m);
        r.cv.wait(lock, [&] { return !r.ready.empty() || r.done; });
        if (r.ready.empty()) {
          // The reader gave up before this run: failed, or saw the load cancelled.
          _stop = true;
          if (r.error) std::rethrow_exception(r.error);
          return;
        }
        fb = std::move(r.ready.front());
        r.ready.pop_front();
      }
      r.cv.notify_all();
      if (stopped()) {
        _stop = true;
        return;
      }
      delivered += fb->fids.size();
      unreadable += fb->unreadable;
      if (!fb->fids.empty()) submit(std::move(fb));
    }
  }

private:
  // Batches a reader may have waiting before it pauses.
  static constexpr size_t kAhead = 3;

  struct Reader {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<FeatureBatch>> ready;  // one per run, in order
    bool done = false;
    std::exception_ptr error;
  };

  // Reads runs k, k + n, k + 2n, ... of the n readers' runs, each into one batch (empty where
  // every record of the run is deleted).
  void read(const LoadRequest& req, const FeatureFields& fields, size_t k) {
    Reader& r = *_readers[k];
    try {
      QuietErrors quiet;
      SourceScope scope;
      Dataset ds = openVectorSource(req.path);
      OGRLayerH layer = ds ? GDALDatasetGetLayer(ds.get(), req.layerIndex) : nullptr;
      if (!layer) throw std::runtime_error("source not readable from a second handle");
      FailureCounter failures;
      size_t wkbRoom = 0;
      for (int64_t run = int64_t(k); run < _runs && !_stop; run += int64_t(_readers.size())) {
        if (cancelRequested(req.cancel)) break;
        const int64_t begin = run * kFeaturesPerBatch;
        // The last run goes on to the end of the file, as a plain read would.
        const int64_t end = run + 1 == _runs ? INT64_MAX : begin + kFeaturesPerBatch;
        if (OGR_L_SetNextByIndex(layer, begin) != OGRERR_NONE)
          throw std::runtime_error("cannot start reading at a record");
        std::shared_ptr<FeatureBatch> fb = _pool->take();
        // A batch new from the pool takes the room its predecessors needed at once, instead of
        // growing to it step by step.
        fb->wkb.reserve(wkbRoom);
        fb->wkbEnd.reserve(size_t(kFeaturesPerBatch));
        fb->fids.reserve(size_t(kFeaturesPerBatch));
        while (!_stop) {
          const uint64_t failuresBefore = failures.count();
          OGRFeatureH f = OGR_L_GetNextFeature(layer);
          if (!f) break;
          std::unique_ptr<void, void (*)(void*)> guard(
              f, [](void* p) { OGR_F_Destroy(static_cast<OGRFeatureH>(p)); });
          if (OGR_F_GetFID(f) >= end) break;
          if (addFeature(*fb, f, fields, failures, failuresBefore)) ++fb->unreadable;
        }
        wkbRoom = std::max(wkbRoom, fb->wkb.size() + fb->wkb.size() / 8);
        std::unique_lock lock(r.m);
        r.cv.wait(lock, [&] { return r.ready.size() < kAhead || _stop; });
        r.ready.push_back(std::move(fb));
        lock.unlock();
        r.cv.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(r.m);
      r.error = std::current_exception();
    }
    {
      std::lock_guard lock(r.m);
      r.done = true;
    }
    r.cv.notify_all();
  }

  const int64_t _runs;
  std::shared_ptr<FeatureBatchPool> _pool;
  std::atomic<bool> _stop{false};
  std::vector<std::unique_ptr<Reader>> _readers;
};

bool driverIs(GDALDatasetH ds, const char* shortName) {
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  return driver && std::strcmp(GDALGetDriverShortName(driver), shortName) == 0;
}

// How many range readers a layer gets: none unless it is a large shapefile read whole.
unsigned rangeReaderCount(GDALDatasetH ds, OGRLayerH layer, const LoadRequest& req,
                          int64_t knownTotal) {
  if (req.maxFeatures > 0 || knownTotal < 16 * kFeaturesPerBatch) return 0;
  if (!driverIs(ds, "ESRI Shapefile")) return 0;
  if (!OGR_L_TestCapability(layer, OLCFastSetNextByIndex)) return 0;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(hw / 2, 2u, 4u);
}

MivoCompactVectorC* loadCompact(const LoadRequest& req) {
  ensureGdal();
  QuietErrors quiet;
  SourceScope scope;
  Dataset ds = openVectorSource(req.path);
  if (!ds) return nullptr;
  if (req.layerIndex < 0 || req.layerIndex >= GDALDatasetGetLayerCount(ds.get())) return nullptr;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), req.layerIndex);
  if (!layer) return nullptr;

  OGRSpatialReference target;
  if (target.importFromEPSG(req.targetEpsg) != OGRERR_NONE) return nullptr;
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

  const OGRSpatialReference* declared = OGRSpatialReference::FromHandle(OGR_L_GetSpatialRef(layer));
  // A source without a CRS whose coordinates the caller knows the system of.
  OGRSpatialReference assumed;
  if (!declared && req.assumedSourceEpsg > 0 &&
      assumed.importFromEPSG(req.assumedSourceEpsg) == OGRERR_NONE) {
    assumed.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    declared = &assumed;
  }
  const SourceCrs crs = describeCrs(declared);
  ConvertContext ctx;
  ctx.target = &target;
  if (crs.srs) {
    const char* const sameOptions[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO", nullptr};
    if (!crs.srs->IsSame(&target, sameOptions)) ctx.source = crs.srs.get();
  }
  ctx.planar = crs.projected;
  ctx.ellipsoidal = crs.srs && req.targetEpsg == 4326;
  ctx.cancel = req.cancel;

  int64_t knownTotal = OGR_L_GetFeatureCount(layer, FALSE);
  bool withAttrs = true;
  if (req.attrLimit > 0) {
    if (knownTotal < 0) knownTotal = OGR_L_GetFeatureCount(layer, TRUE);
    withAttrs = knownTotal >= 0 && uint64_t(knownTotal) <= req.attrLimit;
  }
  const uint64_t cap = req.maxFeatures > 0 ? req.maxFeatures : UINT64_MAX;

  std::vector<std::string> fieldNames;
  uint64_t delivered = 0;
  bool moreRemain = false;
  uint64_t unreadable = 0;  // features GDAL delivered without the geometry it failed to read
  FailureCounter failures;
  OGR_L_ResetReading(layer);

  ArrowStreamHolder stream;
  const char* const arrowOptions[] = {"INCLUDE_FID=YES", "MAX_FEATURES_IN_BATCH=1024", nullptr};
  static_assert(kFeaturesPerBatch == 1024);
  // The column stream of this GDAL drops each value's time-zone offset from date-times, which
  // attribute reads keep ("2024/01/02 03:04:05+08"), and sets the wrong rows of boolean
  // columns; layers with date-time or boolean fields are read feature by feature, so that they
  // show their true values, the same as attribute reads do.
  bool streamMisreads = false;
  {
    OGRFeatureDefnH d = OGR_L_GetLayerDefn(layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(d); ++i) {
      OGRFieldDefnH fd = OGR_FD_GetFieldDefn(d, i);
      streamMisreads = streamMisreads || OGR_Fld_GetType(fd) == OFTDateTime ||
                       OGR_Fld_GetSubType(fd) == OFSTBoolean;
    }
  }
  const unsigned rangeReaders = rangeReaderCount(ds.get(), layer, req, knownTotal);
  // A FlatGeobuf layer read whole is decoded straight from its file by the converting workers;
  // what the direct reader does not take, it leaves to GDAL's reading of the file.
  std::optional<FgbLayout> fgb;
  std::shared_ptr<const FgbFile> fgbFile;
  if (rangeReaders == 0 && req.maxFeatures == 0 && driverIs(ds.get(), "FlatGeobuf")) {
    try {
      fgbFile = std::make_shared<const FgbFile>(req.path);
      fgb = fgbLayout(*fgbFile);
    } catch (const FgbNotDirect&) {
    }
    if (fgb && fgb->columnTypes.size() != size_t(OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer))))
      fgb.reset();
  }
  bool arrow = !fgb && rangeReaders == 0 && !streamMisreads &&
               OGR_L_GetArrowStream(layer, &stream.stream, const_cast<char**>(arrowOptions));
  ArrowSchemaHolder schema;
  std::optional<ArrowLayout> layout;
  if (arrow && stream.stream.get_schema(&stream.stream, &schema.schema) == 0)
    layout = arrowLayout(schema.schema, layer);
  if (!layout) {
    arrow = false;
    if (stream.stream.release) stream.stream.release(&stream.stream);
    stream.stream.release = nullptr;
    OGR_L_ResetReading(layer);
  }

  // Field names: the stream's attribute columns, or the layer's fields feature by feature.
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const int fieldCount = arrow ? 0 : OGR_FD_GetFieldCount(defn);
  FeatureFields fields;
  fields.withAttrs = withAttrs;
  if (arrow) fieldNames = layout->fieldNames;
  for (int i = 0; i < fieldCount; ++i) {
    OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
    fieldNames.emplace_back(OGR_Fld_GetNameRef(fd));
    std::string key;
    appendJsonString(key, fieldNames.back());
    key.push_back(':');
    fields.keys.push_back(std::move(key));
    fields.types.push_back(OGR_Fld_GetType(fd));
    fields.subtypes.push_back(OGR_Fld_GetSubType(fd));
  }

  Assembly out;
  // Room for the largest layer the record can describe and for its attribute text; only what
  // is written is committed.
  out.xy.reserve(size_t(2) * UINT32_MAX);
  out.ringCounts.reserve(UINT32_MAX);
  out.ringRoles.reserve(UINT32_MAX);
  out.featureRingOffsets.reserve(size_t(UINT32_MAX) + 1);
  out.fids.reserve(size_t(UINT32_MAX) + 1);
  out.attrsJson.reserve(size_t(1) << 38);
  {
    std::string head = "{\"field_names\":[";
    for (size_t i = 0; i < fieldNames.size(); ++i) {
      if (i) head.push_back(',');
      appendJsonString(head, fieldNames[i]);
    }
    head += "],\"attrs\":[";
    out.attrsJson.append(head.data(), head.size());
  }
  const size_t attrsHead = out.attrsJson.size();
  const auto readAll = [&] {
    BatchPipeline pipeline(ctx, workerCount(knownTotal, rangeReaders), out);
    if (fgb) {
      const FgbLayout* lay = &*fgb;
      const std::vector<std::string>* keys = &fields.keys;
      const bool attrs = withAttrs;
      const bool planar = ctx.planar;
      const std::shared_ptr<const FgbFile> file = fgbFile;
      // With a spatial index, where each run of features starts is known up front: the workers
      // read their runs themselves. Without, this thread reads the features in order.
      if (const auto starts = fgbRunStarts(*file, *fgb, kFeaturesPerBatch)) {
        for (size_t r = 0; r < starts->size() && !pipeline.failed(); ++r) {
          if (cancelRequested(req.cancel)) throw LoadCancelled{};
          const uint64_t begin = (*starts)[r];
          const uint64_t end = r + 1 < starts->size() ? (*starts)[r + 1] : 0;
          const uint64_t first = uint64_t(r) * kFeaturesPerBatch;
          const size_t count =
              size_t(std::min<uint64_t>(kFeaturesPerBatch, fgb->featureCount - first));
          delivered += count;
          pipeline.submit([file, begin, end, first, count, lay, keys, attrs, planar](Batch& b) {
            FgbChunk chunk;
            readFgbRun(*file, begin, end, first, count, chunk);
            decodeFgbChunk(b, chunk, *lay, *keys, attrs, planar);
          });
        }
      } else {
        FgbFeatureReader reader(*file, *fgb);
        while (!pipeline.failed()) {
          if (cancelRequested(req.cancel)) throw LoadCancelled{};
          auto chunk = std::make_shared<FgbChunk>();
          if (!reader.next(*chunk, kFgbBlockBytes)) break;
          delivered += chunk->size();
          pipeline.submit([chunk, lay, keys, attrs, planar](Batch& b) {
            decodeFgbChunk(b, *chunk, *lay, *keys, attrs, planar);
          });
        }
      }
    } else if (arrow) {
      const ArrowSchema* sc = &schema.schema;
      const ArrowLayout* lay = &*layout;
      while (!pipeline.failed()) {
        if (cancelRequested(req.cancel)) throw LoadCancelled{};
        auto holder = std::make_shared<ArrowArrayHolder>();
        const uint64_t failuresBefore = failures.count();
        if (stream.stream.get_next(&stream.stream, &holder->array) != 0) {
          throw std::runtime_error("arrow stream failed");
        }
        if (!holder->array.release) break;  // end of stream
        const int64_t length = holder->array.length;
        if (length <= 0) continue;
        if (delivered >= cap) {
          moreRemain = true;
          break;
        }
        const int64_t rows = int64_t(std::min<uint64_t>(uint64_t(length), cap - delivered));
        if (rows < length) moreRemain = true;
        delivered += uint64_t(rows);
        // Shapes GDAL failed to read arrive as null geometries of this batch.
        if (const uint64_t failed = failures.count() - failuresBefore;
            failed > 0 && lay->geometry >= 0)
          unreadable +=
              std::min<uint64_t>(failed, uint64_t(nullsIn(*holder->array.children[lay->geometry],
                                                          holder->array.offset, rows)));
        const bool attrs = withAttrs;
        const bool planar = ctx.planar;
        pipeline.submit([holder, sc, lay, rows, attrs, planar](Batch& b) {
          convertArrowBatch(b, *sc, holder->array, *lay, rows, attrs, planar);
        });
        if (moreRemain) break;
      }
    } else {
      const bool planar = ctx.planar;
      const auto submit = [&pipeline, planar](std::shared_ptr<FeatureBatch> fb) {
        pipeline.submit([fb, planar](Batch& b) {
          size_t begin = 0;
          for (size_t k = 0; k < fb->fids.size(); ++k) {
            b.fids.push_back(fb->fids[k]);
            const size_t end = fb->wkbEnd[k];
            appendWkbFeature(b, end > begin ? fb->wkb.data() + begin : nullptr, end - begin,
                             planar);
            begin = end;
          }
          // The batch goes back to its pool with the worker's old text buffer, to fill anew.
          b.attrs.swap(fb->attrs);
        });
      };
      if (rangeReaders > 0) {
        RangeReaders readers(req, fields, knownTotal, rangeReaders);
        readers.drain(
            submit, [&] { return pipeline.failed(); }, delivered, unreadable);
      } else {
        const auto pool = std::make_shared<FeatureBatchPool>();
        auto fb = pool->take();
        const auto flush = [&] {
          if (fb->fids.empty()) return;
          submit(std::move(fb));
          fb = pool->take();
        };
        while (!pipeline.failed()) {
          if (fb->fids.empty() && cancelRequested(req.cancel)) throw LoadCancelled{};
          const uint64_t failuresBefore = failures.count();
          OGRFeatureH f = OGR_L_GetNextFeature(layer);
          if (!f) break;
          std::unique_ptr<void, void (*)(void*)> guard(
              f, [](void* p) { OGR_F_Destroy(static_cast<OGRFeatureH>(p)); });
          if (delivered >= cap) {
            moreRemain = true;
            break;
          }
          ++delivered;
          if (addFeature(*fb, f, fields, failures, failuresBefore)) ++unreadable;
          if (fb->fids.size() >= size_t(kFeaturesPerBatch)) flush();
        }
        flush();
      }
    }
    pipeline.finish();
  };
  try {
    readAll();
  } catch (const FgbNotDirect&) {
    // Read the file again from its start, through GDAL feature by feature.
    fgb.reset();
    out.restart(attrsHead);
    delivered = 0;
    unreadable = 0;
    moreRemain = false;
    OGR_L_ResetReading(layer);
    readAll();
  }
  if (cancelRequested(req.cancel)) throw LoadCancelled{};
  // The stream's batches are all released; close the stream before the dataset.
  if (stream.stream.release) {
    stream.stream.release(&stream.stream);
    stream.stream.release = nullptr;
  }

  // ---- pack -------------------------------------------------------------------------------
  const uint64_t features = out.features();
  const uint64_t rings = out.rings();
  const uint64_t vertices = out.xy.size() / 2;

  int kind = declaredKind(OGR_L_GetGeomType(layer));
  if (kind < 0) kind = majorityKind(out.kinds);

  int64_t total = int64_t(delivered);
  if (moreRemain) {
    if (knownTotal < 0) knownTotal = OGR_L_GetFeatureCount(layer, TRUE);
    total = std::max<int64_t>(knownTotal, int64_t(delivered) + 1);
  } else if (knownTotal > int64_t(delivered)) {
    // The source says it holds more than reading gave (a .dbf with fewer records than the
    // .shp has shapes): the layer is partial and says so.
    moreRemain = true;
    total = knownTotal;
  }

  std::unique_ptr<OwnedRecord, RecordDeleter> owned(
      static_cast<OwnedRecord*>(std::calloc(1, sizeof(OwnedRecord))));
  if (!owned) throw std::bad_alloc();
  MivoCompactVectorC* rec = &owned->pub;
  out.featureRingOffsets.push(uint32_t(rings));
  // Hole flags only mean something in a polygon layer.
  for (size_t r = 0; r < rings; ++r)
    out.ringRoles[r] = kind == kPolygonKind && out.ringRoles[r] == kHoleRing ? 1 : 0;
  rec->xy = out.xy.release(owned->xy);
  rec->vertex_count = vertices;
  rec->ring_counts = out.ringCounts.release(owned->ringCounts);
  rec->ring_holes = out.ringRoles.release(owned->ringHoles);
  rec->ring_count = rings;
  rec->feature_ring_offsets = out.featureRingOffsets.release(owned->featureRingOffsets);
  rec->feature_count = features;
  rec->total_feature_count = uint64_t(total);
  rec->truncated = moreRemain ? 1 : 0;
  rec->geometry_kind = kind;
  rec->epsg = crs.epsg;
  rec->src_fid = out.fids.release(owned->srcFid);
  const bool finite = std::isfinite(out.bounds[0]) && std::isfinite(out.bounds[1]) &&
                      std::isfinite(out.bounds[2]) && std::isfinite(out.bounds[3]);
  for (int k = 0; k < 4; ++k) rec->bounds[k] = finite ? out.bounds[k] : 0.0;
  rec->geodesic_area_m2 = kind == kPolygonKind && ctx.ellipsoidal ? out.ellipsoidal : 0.0;
  rec->planar_area_m2 = kind == kPolygonKind && crs.projected
                            ? out.planar * crs.metresPerUnit * crs.metresPerUnit
                            : 0.0;
  rec->source_is_projected = crs.projected ? 1 : 0;
  rec->crs_name = crs.name.empty() ? nullptr : cString(crs.name);
  rec->recommended_area_mode = crs.areaMode;
  rec->unreadable_feature_count = out.unreadable + unreadable;

  out.attrsJson.append("]}", 3);  // with the terminating NUL
  rec->attrs_json = out.attrsJson.release(owned->attrsJson);
  return &owned.release()->pub;
}

}  // namespace

}  // namespace mivo

char* mivo_load_shapefile_json(const char*, int32_t) { return nullptr; }

MivoCompactVectorC* mivo_load_vector_compact_ex(const char* path, int32_t layer_index,
                                                int32_t target_epsg, uint64_t max_features,
                                                uint64_t assumed_source_epsg, uint64_t attr_limit) {
  return mivo::guarded<MivoCompactVectorC*>(nullptr, [&]() -> MivoCompactVectorC* {
    const auto local = mivo::localSourcePath(path);
    if (!local || target_epsg <= 0) return nullptr;
    mivo::LoadRequest req;
    req.path = *local;
    req.layerIndex = layer_index;
    req.targetEpsg = target_epsg;
    req.maxFeatures = max_features;
    req.attrLimit = attr_limit;
    req.assumedSourceEpsg = assumed_source_epsg <= 999999 ? int(assumed_source_epsg) : 0;
    req.cancel = mivo::tlsLoadCancel;
    if (mivo::cancelRequested(req.cancel)) return nullptr;
    try {
      return mivo::loadCompact(req);
    } catch (const mivo::LoadCancelled&) {
      return nullptr;
    }
  });
}

void mivo_set_load_cancel_flag(const volatile int32_t* flag) { mivo::tlsLoadCancel = flag; }

void mivo_compact_vector_free(MivoCompactVectorC* record) {
  if (!record) return;
  // Every record is laid out as an OwnedRecord (compact_record.h).
  auto* owned = reinterpret_cast<mivo::OwnedRecord*>(record);
  owned->xy(record->xy);
  owned->ringCounts(record->ring_counts);
  owned->ringHoles(record->ring_holes);
  owned->featureRingOffsets(record->feature_ring_offsets);
  owned->srcFid(record->src_fid);
  owned->attrsJson(record->attrs_json);
  std::free(record->crs_name);
  std::free(owned);
}
