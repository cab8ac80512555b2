#pragma once
// FlatGeobuf features read straight from the file, so that a large layer is decoded by all the
// loading workers at once instead of by GDAL's one reading thread. The direct reader takes the
// files whose every feature it reads exactly as GDAL does (two-dimensional simple features, a
// fixed schema without date-times); anything else in a file, down to one odd feature, makes the
// load start over through GDAL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mivo {

struct Batch;

// Something in the file that the direct reader leaves to GDAL.
struct FgbNotDirect : std::runtime_error {
  FgbNotDirect() : std::runtime_error("FlatGeobuf content left to GDAL") {}
};

// FlatGeobuf column types, as the format numbers them.
enum FgbColumnType : uint8_t {
  kFgbByte = 0,
  kFgbUByte,
  kFgbBool,
  kFgbShort,
  kFgbUShort,
  kFgbInt,
  kFgbUInt,
  kFgbLong,
  kFgbULong,
  kFgbFloat,
  kFgbDouble,
  kFgbString,
  kFgbJson,
  kFgbDateTime,
  kFgbBinary,
};

// What the direct reader needs of a file's header.
struct FgbLayout {
  uint8_t geometryType = 0;  // 1..6 (point .. multipolygon); 0: each feature names its own
  std::vector<uint8_t> columnTypes;
  uint64_t featureCount = 0;  // 0: not stated, features run to the end of the file
  uint64_t firstFeature = 0;  // file offset of the first feature's size prefix
  uint64_t leavesAt = 0;      // file offset of the spatial index's leaves; 0: no index
};

// The layout of the header in `header` (the file's first bytes, at least up to the end of the
// header), or nothing when the file is not one the direct reader takes whole. `fileSize`
// bounds where the features can start.
std::optional<FgbLayout> fgbLayoutOf(const uint8_t* header, size_t size, uint64_t fileSize);
// A file opened for plain reads; throws FgbNotDirect when it is not a regular file.
struct FgbFile {
  explicit FgbFile(const std::string& path);
  ~FgbFile();
  FgbFile(const FgbFile&) = delete;
  FgbFile& operator=(const FgbFile&) = delete;

  int fd = -1;
  uint64_t size = 0;
};

// The same for an opened file.
std::optional<FgbLayout> fgbLayout(const FgbFile& file);

// Consecutive features of the file as read: each feature's buffer lies in `data` between its
// begin and end (after its size prefix).
struct FgbChunk {
  uint64_t firstIndex = 0;  // the first feature's index in the file, which GDAL takes as FID
  std::unique_ptr<uint8_t[]> data;
  std::vector<size_t> begins;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
};

// Reads a file's features in order, a block of whole features at a time, with plain reads (a
// file that changes underneath ends the direct read; it never faults).
class FgbFeatureReader {
public:
  // Reads `file`, which must outlive the reader.
  FgbFeatureReader(const FgbFile& file, const FgbLayout& layout);
  FgbFeatureReader(const FgbFeatureReader&) = delete;
  FgbFeatureReader& operator=(const FgbFeatureReader&) = delete;

  // Fills `chunk` with the next whole features that fit in about `blockBytes` (at least one);
  // false when none remain. Throws FgbNotDirect at a feature that runs past the end of the
  // file, or when the file ends before the features its header states.
  bool next(FgbChunk& chunk, size_t blockBytes);

private:
  const FgbFile& _file;
  uint64_t _stated = 0;
  uint64_t _read = 0;           // features handed out
  uint64_t _filePos = 0;        // where the next read starts
  std::vector<uint8_t> _carry;  // bytes read past the last whole feature handed out
};

// Where runs of features start in a file with a spatial index: the file offsets of features
// 0, perRun, 2 perRun, ..., read from the index's leaves, which list the features in file order.
// Nothing when the file has no index or its leaves do not list the features in order.
std::optional<std::vector<uint64_t>> fgbRunStarts(const FgbFile& file, const FgbLayout& layout,
                                                  size_t perRun);

// Reads the `count` features at file offsets [begin, end) whose first has index `firstIndex`:
// they must fill the span exactly. With `end` 0 the features run to where the last one ends.
// Throws FgbNotDirect when they do not.
void readFgbRun(const FgbFile& file, uint64_t begin, uint64_t end, uint64_t firstIndex,
                size_t count, FgbChunk& chunk);

// Appends the chunk's features to the batch: their FIDs, their shapes (through the same WKB
// reading as every other source) and, with `withAttrs`, their attribute text with the fields'
// `keys` ("\"name\":"). Throws FgbNotDirect at anything it does not read as GDAL does.
void decodeFgbChunk(Batch& b, const FgbChunk& chunk, const FgbLayout& layout,
                    const std::vector<std::string>& keys, bool withAttrs, bool planar);

}  // namespace mivo
