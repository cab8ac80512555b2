/*
 * Reads FlatGeobuf files directly and turns their features into little-endian WKB shapes and JSON
 * attribute text appended to a Batch. The header is parsed first into an FgbLayout, which every
 * later step relies on for column types, feature count and offsets. Features are then cut into an
 * FgbChunk either in sequence by FgbFeatureReader or in independent runs through fgbRunStarts and
 * readFgbRun. decodeFgbChunk finally walks the flatbuffer of each feature in a chunk. Input
 * outside the supported subset or failing a bounds check ends in FgbNotDirect or an empty
 * optional, not in a partial value.
 */
#include "fgb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "arrow_values.h"
#include "compact_batch.h"

namespace mivo {

namespace {

// The file is little-endian throughout, as is every machine this is built for.
static_assert(std::endian::native == std::endian::little);

// Larger headers than this are left to GDAL.
constexpr uint64_t kMaxHeaderBytes = uint64_t(64) << 20;

// Common exit for input this reader does not take. fgbLayoutOf turns it into an empty optional;
// the feature functions let it reach their caller.
[[noreturn]] void notDirect() { throw FgbNotDirect(); }

// One flatbuffer: every read is checked against its end.
struct Buffer {
  // Not owned: it points into the header bytes or a chunk's data, which must outlive the Buffer.
  const uint8_t* p;
  uint64_t n;

  template <typename T>
  T load(uint64_t at) const {
    // Testing `at > n` first keeps `n - at` from wrapping. With n = 10, a 4-byte load at 8 leaves
    // 2 bytes and is refused.
    if (at > n || n - at < sizeof(T)) notDirect();
    T v;
    // Features start at arbitrary byte positions, so values may be unaligned and are copied out
    // instead of dereferenced.
    std::memcpy(&v, p + at, sizeof(T));
    return v;
  }
};

// A located flatbuffer table. Both sizes are in bytes and include the leading 4 bytes of the
// vtable or the table.
struct Table {
  uint64_t pos = 0;
  uint64_t vtable = 0;
  uint16_t vtableSize = 0;
  uint16_t tableSize = 0;
};

Table tableAt(const Buffer& b, uint64_t pos) {
  Table t;
  t.pos = pos;
  // The table stores a signed distance that is subtracted, so the vtable may lie on either side:
  // at pos 100, a stored 20 gives 80 and -20 gives 120. A negative result must be refused before
  // the cast to unsigned.
  const int64_t vt = int64_t(pos) - int64_t(b.load<int32_t>(pos));
  if (vt < 0) notDirect();
  t.vtable = uint64_t(vt);
  t.vtableSize = b.load<uint16_t>(t.vtable);
  t.tableSize = b.load<uint16_t>(t.vtable + 2);
  // Once these hold, a field that fits within tableSize also fits within the buffer, which is what
  // fieldOffset checks against.
  if (t.vtableSize < 4 || t.vtable + t.vtableSize > b.n || pos + t.tableSize > b.n ||
      t.tableSize < 4)
    notDirect();
  return t;
}

// The offset of field `k` in its table, 0 when absent; the field's `bytes` must lie in the table.
uint16_t fieldOffset(const Buffer& b, const Table& t, int k, size_t bytes) {
  // Entries of 2 bytes follow the two sizes. Field 2 sits at 8, so a vtable of 8 bytes ends before
  // it and the field counts as absent.
  const uint64_t entry = 4 + 2 * uint64_t(k);
  if (entry + 2 > t.vtableSize) return 0;
  const uint16_t o = b.load<uint16_t>(t.vtable + entry);
  // An offset below 4 would land on the table's own distance to its vtable.
  if (o != 0 && (o < 4 || uint64_t(o) + bytes > t.tableSize)) notDirect();
  return o;
}

// Flatbuffers may omit a scalar equal to its default, so an absent field is normal and `fallback`
// must be the schema's default.
template <typename T>
T scalar(const Buffer& b, const Table& t, int k, T fallback) {
  const uint16_t o = fieldOffset(b, t, k, sizeof(T));
  return o ? b.load<T>(t.pos + o) : fallback;
}

// Where the vector, string or table that field `k` refers to starts; nothing when absent.
std::optional<uint64_t> reference(const Buffer& b, const Table& t, int k) {
  const uint16_t o = fieldOffset(b, t, k, 4);
  if (!o) return std::nullopt;
  const uint64_t at = t.pos + o;
  // The stored offset counts from the place it is stored in: a field at 40 holding 12 refers to
  // 52. Just the start of the target is checked here; later loads check its contents.
  const uint64_t target = at + b.load<uint32_t>(at);
  if (target >= b.n) notDirect();
  return target;
}

struct Vector {
  uint64_t data = 0;
  uint32_t length = 0;
};

Vector vectorAt(const Buffer& b, uint64_t at, size_t elementBytes) {
  Vector v;
  v.length = b.load<uint32_t>(at);
  v.data = at + 4;
  // Dividing the remaining bytes avoids an overflowing product. With 80 bytes left and 8-byte
  // elements, a length above 10 is refused.
  if (v.data > b.n || (b.n - v.data) / elementBytes < v.length) notDirect();
  return v;
}

// An absent vector gives nothing, while a present but empty one gives length 0.
std::optional<Vector> vectorField(const Buffer& b, const Table& t, int k, size_t elementBytes) {
  const std::optional<uint64_t> at = reference(b, t, k);
  if (!at) return std::nullopt;
  return vectorAt(b, *at, elementBytes);
}

// Table `i` of a vector of tables.
Table tableIn(const Buffer& b, const Vector& v, uint32_t i) {
  // Each element is an offset relative to its own slot, not to the start of the vector.
  const uint64_t at = v.data + 4 * uint64_t(i);
  return tableAt(b, at + b.load<uint32_t>(at));
}

// Fields of the header, the feature and the geometry tables.
enum HeaderField {
  // The values are field numbers used to compute vtable positions, so inserting or reordering
  // names makes scalar and reference read other fields.
  kHeaderGeometryType = 2,
  kHeaderHasZ,
  kHeaderHasM,
  kHeaderHasT,
  kHeaderHasTM,
  kHeaderColumns,
  kHeaderFeaturesCount,
  kHeaderIndexNodeSize
};
enum ColumnField { kColumnName = 0, kColumnType = 1 };
enum FeatureField { kFeatureGeometry = 0, kFeatureProperties = 1, kFeatureColumns = 2 };
enum GeometryField {
  kGeomEnds = 0,
  kGeomXy,
  kGeomZ,
  kGeomM,
  kGeomT,
  kGeomTM,
  kGeomType,
  kGeomParts
};

// Bytes of the packed R-tree that follows the header of a file with `items` features.
std::optional<uint64_t> indexBytes(uint64_t items, uint16_t nodeSize) {
  // A node size of 1 would never shrink the level to one node, and 0 would divide by zero. The cap
  // on items keeps the byte count within 64 bits even at node size 2.
  if (nodeSize < 2 || items == 0 || items > (uint64_t(1) << 56)) return std::nullopt;
  uint64_t n = items;
  uint64_t nodes = n;
  // Adds each level up to the root, rounding up: 100 items with nodes of 16 give 100 + 7 + 1 = 108
  // nodes, or 4320 bytes. The body runs at least once, so a single item still has a root above it,
  // giving 2 nodes.
  do {
    n = (n + nodeSize - 1) / nodeSize;
    nodes += n;
  } while (n != 1);
  return nodes * 40;  // four doubles of the box and the offset
}

// ---- shapes as ISO WKB, little-endian ---------------------------------------------------------

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// The leading 1 is WKB's mark for little-endian, which matches the raw copies made by putU32 and
// putPoints.
void putHead(std::vector<uint8_t>& out, uint32_t type) {
  out.push_back(1);
  putU32(out, type);
}

// Positions [from, to) of the flat coordinates.
void putPoints(std::vector<uint8_t>& out, const Buffer& b, const Vector& xy, uint64_t from,
               uint64_t to) {
  const size_t at = out.size();
  // A position is two doubles already in WKB's order, so whole ranges are copied as bytes. No
  // range check happens here: coordinatesOf and partsOf must have bounded `from` and `to`.
  const size_t bytes = size_t(to - from) * 16;
  out.resize(at + bytes);
  std::memcpy(out.data() + at, b.p + xy.data + from * 16, bytes);
}

struct Coordinates {
  Vector xy;
  uint64_t points = 0;
};

// The geometry's flat coordinates: present, an even count of at least one position, and no
// other dimension.
Coordinates coordinatesOf(const Buffer& b, const Table& g) {
  const std::optional<Vector> xy = vectorField(b, g, kGeomXy, 8);
  if (!xy || xy->length == 0 || xy->length % 2 != 0) notDirect();
  // An empty vector in one of these fields is refused too, since the test is for the reference and
  // not for a length.
  for (const int k : {kGeomZ, kGeomM, kGeomT, kGeomTM})
    if (reference(b, g, k)) notDirect();
  return {*xy, xy->length / 2};
}

// The parts that `ends` cuts the positions into, as GDAL reads them: fewer than two ends give
// one part of every position; otherwise each end closes a part, and positions past the last
// end are not read.
std::vector<std::pair<uint64_t, uint64_t>> partsOf(const Buffer& b, const Table& g,
                                                   uint64_t points) {
  std::vector<std::pair<uint64_t, uint64_t>> parts;
  const std::optional<Vector> ends = vectorField(b, g, kGeomEnds, 4);
  if (!ends || ends->length < 2) {
    parts.emplace_back(0, points);
    return parts;
  }
  uint64_t from = 0;
  for (uint32_t i = 0; i < ends->length; ++i) {
    const uint64_t end = b.load<uint32_t>(ends->data + 4 * uint64_t(i));
    // Ends are running counts of positions, not of doubles: {5, 9} gives [0, 5) and [5, 9).
    // Requiring them to rise refuses empty parts, and the upper bound keeps putPoints inside the
    // coordinates.
    if (end <= from || end > points) notDirect();
    parts.emplace_back(from, end);
    from = end;
  }
  return parts;
}

// Writes a complete polygon with its own head, so it serves both a lone polygon and each member of
// type 6.
void putPolygon(std::vector<uint8_t>& out, const Buffer& b, const Table& g) {
  const Coordinates c = coordinatesOf(b, g);
  const auto rings = partsOf(b, g, c.points);
  putHead(out, 3);
  putU32(out, uint32_t(rings.size()));
  for (const auto& [from, to] : rings) {
    putU32(out, uint32_t(to - from));
    putPoints(out, b, c.xy, from, to);
  }
}

void putGeometry(std::vector<uint8_t>& out, const Buffer& b, const Table& g, uint8_t type) {
  // A header type of 0 leaves the type to each geometry. If that is 0 as well, the switch ends in
  // its default and throws.
  if (type == 0) type = scalar<uint8_t>(b, g, kGeomType, 0);
  if (type != 6 && reference(b, g, kGeomParts)) notDirect();
  // The cases 1 to 6 have the same numbers in WKB, so the type handled is also the one written.
  switch (type) {
    case 1: {  // point
      const Coordinates c = coordinatesOf(b, g);
      if (c.points != 1) notDirect();
      putHead(out, 1);
      putPoints(out, b, c.xy, 0, 1);
      return;
    }
    case 2: {  // line
      const Coordinates c = coordinatesOf(b, g);
      putHead(out, 2);
      putU32(out, uint32_t(c.points));
      putPoints(out, b, c.xy, 0, c.points);
      return;
    }
    case 3:
      putPolygon(out, b, g);
      return;
    case 4: {  // points
      const Coordinates c = coordinatesOf(b, g);
      putHead(out, 4);
      putU32(out, uint32_t(c.points));
      // WKB repeats the head for each member, so a point takes 1 + 4 + 16 = 21 bytes and the
      // coordinates cannot be copied in one block.
      for (uint64_t i = 0; i < c.points; ++i) {
        putHead(out, 1);
        putPoints(out, b, c.xy, i, i + 1);
      }
      return;
    }
    case 5: {  // lines
      const Coordinates c = coordinatesOf(b, g);
      const auto lines = partsOf(b, g, c.points);
      putHead(out, 5);
      putU32(out, uint32_t(lines.size()));
      for (const auto& [from, to] : lines) {
        putHead(out, 2);
        putU32(out, uint32_t(to - from));
        putPoints(out, b, c.xy, from, to);
      }
      return;
    }
    case 6: {  // polygons, each a part of its own
      if (reference(b, g, kGeomXy) || reference(b, g, kGeomEnds)) notDirect();
      const std::optional<Vector> parts = vectorField(b, g, kGeomParts, 4);
      if (!parts || parts->length == 0) notDirect();
      putHead(out, 6);
      putU32(out, parts->length);
      for (uint32_t i = 0; i < parts->length; ++i) {
        const Table part = tableIn(b, *parts, i);
        const uint8_t partType = scalar<uint8_t>(b, part, kGeomType, 0);
        // A part may leave its type unset, but it may not be another kind of shape or hold parts
        // itself, so the nesting ends here.
        if ((partType != 0 && partType != 3) || reference(b, part, kGeomParts)) notDirect();
        putPolygon(out, b, part);
      }
      return;
    }
    default:
      notDirect();
  }
}

// Bytes a value of the column type takes in the properties; 0: a length-prefixed value.
size_t fixedBytes(uint8_t type) {
  switch (type) {
    case kFgbByte:
    case kFgbUByte:
    case kFgbBool:
      return 1;
    case kFgbShort:
    case kFgbUShort:
      return 2;
    case kFgbInt:
    case kFgbUInt:
    case kFgbFloat:
      return 4;
    case kFgbLong:
    case kFgbULong:
    case kFgbDouble:
      return 8;
    default:
      return 0;
  }
}

template <typename T>
T valueAt(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// One value as GDAL's column stream gives it and the attribute text writes it: ULong as a real
// (GDAL's field type for it), texts up to their first NUL (GDAL keeps C strings).
void appendValue(std::string& out, uint8_t type, const uint8_t* p, uint32_t length) {
  switch (type) {
    case kFgbByte:
      appendJsonInt(out, valueAt<int8_t>(p));
      return;
    case kFgbUByte:
      appendJsonInt(out, valueAt<uint8_t>(p));
      return;
    case kFgbBool:
      // Any nonzero byte counts as true.
      out += *p ? "true" : "false";
      return;
    case kFgbShort:
      appendJsonInt(out, valueAt<int16_t>(p));
      return;
    case kFgbUShort:
      appendJsonInt(out, valueAt<uint16_t>(p));
      return;
    case kFgbInt:
      appendJsonInt(out, valueAt<int32_t>(p));
      return;
    case kFgbUInt:
      appendJsonInt(out, valueAt<uint32_t>(p));
      return;
    case kFgbLong:
      appendJsonInt(out, valueAt<int64_t>(p));
      return;
    case kFgbULong:
      // A double holds integers exactly up to 2^53, so larger values may be rounded:
      // 9007199254740993 becomes 9007199254740992.
      appendJsonDouble(out, double(valueAt<uint64_t>(p)));
      return;
    case kFgbFloat:
      appendJsonDouble(out, valueAt<float>(p));
      return;
    case kFgbDouble:
      appendJsonDouble(out, valueAt<double>(p));
      return;
    case kFgbString:
    case kFgbJson: {
      const char* text = reinterpret_cast<const char*>(p);
      // Stored text carries a length and need not end in NUL, so the search is bounded by it. The
      // five bytes of "ab", NUL, "cd" give "ab".
      appendJsonString(out, std::string_view(text, strnlen(text, length)));
      return;
    }
    case kFgbBinary:
      appendHex(out, p, length);
      return;
    default:
      notDirect();
  }
}

// Points into the chunk's bytes without owning them. An empty text has a non-null pointer and
// length 0, which keeps it apart from null.
struct Slot {
  const uint8_t* p = nullptr;  // null: no value (null)
  uint32_t length = 0;
};

// Reads the properties into one slot per column, as GDAL does: a column named twice keeps its
// last value, and a last lone byte is not read.
void readProperties(const Buffer& b, const Vector& v, const FgbLayout& layout,
                    std::vector<Slot>& slots) {
  // The slots are reused from feature to feature, so columns this one leaves out must be cleared
  // of earlier values.
  std::fill(slots.begin(), slots.end(), Slot{});
  const uint8_t* data = b.p + v.data;
  const uint64_t size = v.length;
  uint64_t at = 0;
  while (at + 1 < size) {
    const uint16_t column = valueAt<uint16_t>(data + at);
    at += 2;
    // The same number indexes `slots`, which must therefore be as long as columnTypes.
    if (column >= layout.columnTypes.size()) notDirect();
    const uint8_t type = layout.columnTypes[column];
    // An entry is a 2-byte column number and then the value: an Int takes 2 + 4 = 6 bytes, the
    // text "abc" 2 + 4 + 3 = 9. `at` stays within `size` at each step, so the subtractions below
    // cannot wrap.
    if (const size_t bytes = fixedBytes(type)) {
      if (size - at < bytes) notDirect();
      slots[column] = {data + at, uint32_t(bytes)};
      at += bytes;
    } else {
      if (size - at < 4) notDirect();
      const uint32_t length = valueAt<uint32_t>(data + at);
      at += 4;
      if (size - at < length) notDirect();
      slots[column] = {data + at, length};
      at += length;
    }
  }
}

}  // namespace

// `header` must hold the file from its first byte through the whole header. The layout keeps no
// pointer into it, so the bytes may be freed afterwards.
std::optional<FgbLayout> fgbLayoutOf(const uint8_t* header, size_t size, uint64_t fileSize) {
  // Seven bytes are compared; the eighth, before the header's size, is not looked at.
  static constexpr uint8_t kMagic[] = {'f', 'g', 'b', 3, 'f', 'g', 'b'};
  if (size < 12 || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
  uint32_t headerBytes;
  std::memcpy(&headerBytes, header + 8, 4);
  if (headerBytes < 8 || headerBytes > kMaxHeaderBytes || 12 + uint64_t(headerBytes) > size)
    return std::nullopt;
  try {
    // Offsets in the header count from after the 8 leading bytes and the 4-byte size, so the
    // buffer begins at 12.
    const Buffer b{header + 12, headerBytes};
    const Table h = tableAt(b, b.load<uint32_t>(0));
    FgbLayout layout;
    layout.geometryType = scalar<uint8_t>(b, h, kHeaderGeometryType, 0);
    if (layout.geometryType > 6) return std::nullopt;
    for (const int k : {kHeaderHasZ, kHeaderHasM, kHeaderHasT, kHeaderHasTM})
      if (scalar<uint8_t>(b, h, k, 0) != 0) return std::nullopt;
    if (const std::optional<Vector> columns = vectorField(b, h, kHeaderColumns, 4)) {
      for (uint32_t i = 0; i < columns->length; ++i) {
        const Table c = tableIn(b, *columns, i);
        const uint8_t type = scalar<uint8_t>(b, c, kColumnType, 0);
        if (type > kFgbBinary || type == kFgbDateTime) return std::nullopt;
        layout.columnTypes.push_back(type);
      }
    }
    layout.featureCount = scalar<uint64_t>(b, h, kHeaderFeaturesCount, 0);
    // An absent node size means 16, so a file has no index just when the field is explicitly 0 or
    // the feature count is 0.
    const uint16_t nodeSize = scalar<uint16_t>(b, h, kHeaderIndexNodeSize, 16);
    uint64_t index = 0;
    if (nodeSize > 0 && layout.featureCount > 0) {
      const std::optional<uint64_t> bytes = indexBytes(layout.featureCount, nodeSize);
      if (!bytes) return std::nullopt;
      index = *bytes;
    }
    layout.firstFeature = 12 + uint64_t(headerBytes) + index;
    // The leaves are the last level of the tree, one 40-byte node per feature, directly before the
    // features. With a 500-byte header and 100 features, the features start at 12 + 500 + 4320 =
    // 4832 and the leaves at 832.
    if (index > 0) layout.leavesAt = layout.firstFeature - layout.featureCount * 40;
    if (layout.firstFeature > fileSize) return std::nullopt;
    return layout;
  } catch (const FgbNotDirect&) {
    return std::nullopt;
  }
}

// Reads 12 bytes to learn the header's size, then the whole header. The size is checked against
// the limit and the file before anything is allocated from it.
std::optional<FgbLayout> fgbLayout(const FgbFile& file) {
  uint8_t head[12];
  if (::pread(file.fd, head, sizeof head, 0) != ssize_t(sizeof head)) return std::nullopt;
  uint32_t headerBytes;
  std::memcpy(&headerBytes, head + 8, 4);
  if (headerBytes > kMaxHeaderBytes || 12 + uint64_t(headerBytes) > file.size) return std::nullopt;
  std::vector<uint8_t> all(12 + size_t(headerBytes));
  if (::pread(file.fd, all.data(), all.size(), 0) != ssize_t(all.size())) return std::nullopt;
  return fgbLayoutOf(all.data(), all.size(), file.size);
}

FgbFile::FgbFile(const std::string& path) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (fd >= 0) ::close(fd);
    notDirect();
  }
  size = uint64_t(st.st_size);
}

FgbFile::~FgbFile() { ::close(fd); }

FgbFeatureReader::FgbFeatureReader(const FgbFile& file, const FgbLayout& layout)
    : _file(file), _stated(layout.featureCount), _filePos(layout.firstFeature) {}

// Fills the chunk with at least one whole feature and returns true, or returns false at the end.
// Calls continue from each other through _read, _filePos and _carry. A stated count of 0 means
// unknown, and features are then read until the file ends.
bool FgbFeatureReader::next(FgbChunk& chunk, size_t blockBytes) {
  chunk.firstIndex = _read;
  chunk.begins.clear();
  chunk.ends.clear();
  if (_stated != 0 && _read >= _stated) return false;
  // Room for four bytes beyond the carried ones lets the read bring in something new and a size
  // prefix fit.
  size_t capacity = std::max(blockBytes, _carry.size() + 4);
  for (;;) {
    // The bytes left over from the last block, then as much of the file as fits.
    chunk.data.reset(new uint8_t[capacity]);
    size_t filled = _carry.size();
    if (filled) std::memcpy(chunk.data.get(), _carry.data(), filled);
    bool atEnd = false;
    while (filled < capacity) {
      const ssize_t got =
          ::pread(_file.fd, chunk.data.get() + filled, capacity - filled, off_t(_filePos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        atEnd = true;
        break;
      }
      filled += size_t(got);
      _filePos += uint64_t(got);
    }
    _carry.clear();
    // Whole features, up to the ones the header states.
    size_t at = 0;
    uint32_t pending = 0;  // the size of a feature that does not fit, if its prefix does
    while (filled - at >= 4 && (_stated == 0 || _read < _stated)) {
      uint32_t size;
      std::memcpy(&size, chunk.data.get() + at, 4);
      // A feature cannot be larger than its file. Refusing such a prefix also bounds the buffer
      // that `pending` may ask for below.
      if (size < 8 || uint64_t(size) + 4 > _file.size) notDirect();
      // With 100 bytes filled and a prefix of 40 at 90, six bytes of the feature are present, so
      // it waits for a later block.
      if (filled - at - 4 < size) {
        pending = size;
        break;
      }
      chunk.begins.push_back(at + 4);
      chunk.ends.push_back(at + 4 + size);
      at += 4 + size_t(size);
      ++_read;
    }
    const bool statedDone = _stated != 0 && _read >= _stated;
    if (!chunk.ends.empty()) {
      // The tail, prefix included, begins the next block, because _filePos is already past it.
      // After the last stated feature the remaining bytes are dropped.
      if (!statedDone) _carry.assign(chunk.data.get() + at, chunk.data.get() + filled);
      if (atEnd && !statedDone && !_carry.empty()) notDirect();  // a feature cut short
      return true;
    }
    // Not one whole feature in the block: the file ended, or the feature is larger.
    if (atEnd) {
      // A finished count has already returned at the top, so with a stated count, reaching the end
      // here means features are missing.
      if (filled != at || _stated != 0) notDirect();
      return false;
    }
    // No feature was taken, so the whole block is kept and read on with a larger buffer. A
    // 5000-byte feature met with a 1000-byte block raises the capacity to 5004, enough for it and
    // its prefix.
    _carry.assign(chunk.data.get(), chunk.data.get() + filled);
    capacity = std::max(capacity, size_t(pending) + 4);
    if (pending == 0) capacity = std::max(capacity, filled + 4);
  }
}

// Finds where every perRun-th feature starts by reading its index leaf, without touching the
// features between. For 100 features and runs of 40 it reads leaves 0, 40 and 80.
std::optional<std::vector<uint64_t>> fgbRunStarts(const FgbFile& file, const FgbLayout& layout,
                                                  size_t perRun) {
  if (layout.leavesAt == 0 || layout.featureCount == 0 || perRun == 0) return std::nullopt;
  std::vector<uint64_t> starts;
  for (uint64_t i = 0; i < layout.featureCount; i += perRun) {
    uint64_t offset;
    // A leaf holds four 8-byte doubles and then the offset, hence the 32.
    if (::pread(file.fd, &offset, 8, off_t(layout.leavesAt + i * 40 + 32)) != 8)
      return std::nullopt;
    // Offsets count from the first feature, rising from 0 with the features.
    if ((i == 0) != (offset == 0) || (!starts.empty() && offset <= starts.back()) ||
        offset >= file.size - layout.firstFeature)
      return std::nullopt;
    starts.push_back(offset);
  }
  // Turns the offsets into positions in the file, as readFgbRun expects for `begin` and `end`.
  for (uint64_t& s : starts) s += layout.firstFeature;
  return starts;
}

// Reads `count` features from one run, with no state kept between calls. `end` is the start of the
// next run, or 0 for the last one, and `firstIndex` is the number of the run's first feature in
// the file.
void readFgbRun(const FgbFile& file, uint64_t begin, uint64_t end, uint64_t firstIndex,
                size_t count, FgbChunk& chunk) {
  // The last run reads to the end of the file; a run larger than this is not a plain file.
  constexpr uint64_t kMaxRunBytes = uint64_t(1) << 30;
  const uint64_t until = end != 0 ? end : file.size;
  if (begin >= until || until > file.size || until - begin > kMaxRunBytes) notDirect();
  const size_t bytes = size_t(until - begin);
  chunk.firstIndex = firstIndex;
  chunk.begins.clear();
  chunk.ends.clear();
  chunk.data.reset(new uint8_t[bytes]);
  size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got =
        ::pread(file.fd, chunk.data.get() + filled, bytes - filled, off_t(begin + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) notDirect();
    filled += size_t(got);
  }
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    if (bytes - at < 4) notDirect();
    uint32_t size;
    std::memcpy(&size, chunk.data.get() + at, 4);
    if (size < 8 || bytes - at - 4 < size) notDirect();
    chunk.begins.push_back(at + 4);
    chunk.ends.push_back(at + 4 + size);
    at += 4 + size_t(size);
  }
  // A run must fill its range exactly, or the index and the features disagree. The last run may be
  // followed by other bytes.
  if (end != 0 && at != bytes) notDirect();
}

// Appends one row per feature to `b`. Rows go in as they are decoded, so a throw can leave `b`
// with part of the chunk.
void decodeFgbChunk(Batch& b, const FgbChunk& chunk, const FgbLayout& layout,
                    const std::vector<std::string>& keys, bool withAttrs, bool planar) {
  if (withAttrs && keys.size() != layout.columnTypes.size()) notDirect();
  std::vector<uint8_t> wkb;
  std::vector<Slot> slots(layout.columnTypes.size());
  b.fids.reserve(b.fids.size() + chunk.size());
  for (size_t k = 0; k < chunk.size(); ++k) {
    const Buffer f{chunk.data.get() + chunk.begins[k], chunk.ends[k] - chunk.begins[k]};
    const Table feature = tableAt(f, f.load<uint32_t>(0));
    if (reference(f, feature, kFeatureColumns)) notDirect();  // a schema of its own
    wkb.clear();
    const std::optional<uint64_t> geometry = reference(f, feature, kFeatureGeometry);
    if (geometry) putGeometry(wkb, f, tableAt(f, *geometry), layout.geometryType);
    // The id is the feature's position in the file, so firstIndex must be right for ids to agree
    // between chunks.
    b.fids.push_back(int64_t(chunk.firstIndex + k));
    // appendWkbFeature reports a shape it could not use through this counter, so a change across
    // the call refuses the chunk.
    const size_t unreadableBefore = b.unreadable;
    appendWkbFeature(b, geometry ? wkb.data() : nullptr, wkb.size(), planar);
    if (b.unreadable != unreadableBefore) notDirect();
    if (!withAttrs) continue;
    if (const std::optional<Vector> props = vectorField(f, feature, kFeatureProperties, 1)) {
      readProperties(f, *props, layout, slots);
    } else {
      std::fill(slots.begin(), slots.end(), Slot{});
    }
    std::string& out = b.attrs;
    // The text is a run of objects joined by commas, without enclosing brackets, so further chunks
    // can continue it.
    if (!out.empty()) out.push_back(',');
    out.push_back('{');
    for (size_t c = 0; c < slots.size(); ++c) {
      if (c) out.push_back(',');
      // Nothing is put between key and value, so each key must already be quoted and end with its
      // colon.
      out += keys[c];
      if (slots[c].p) {
        appendValue(out, layout.columnTypes[c], slots[c].p, slots[c].length);
      } else {
        out += "null";
      }
    }
    out.push_back('}');
  }
}

}  // namespace mivo
