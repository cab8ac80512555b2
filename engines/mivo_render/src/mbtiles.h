#pragma once
// Reading MBTiles files: read-only SQLite connections kept per path (a few per file, one per
// concurrent reader), reopened when the file on disk changes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mivor {

// A file is read as it may have been crafted: every read is bounded in work and in bytes, and
// a file whose reads ran past a bound is not read again (tiles and metadata apart) until it
// changes on disk.
//
// Largest encoded tile handed out; a larger one is refused.
inline constexpr size_t kMaxTileBytes = size_t(4) << 20;
// Largest metadata (all names and values together, and rows); a larger table reads as
// unreadable.
inline constexpr size_t kMaxMetaBytes = size_t(4) << 20;
inline constexpr size_t kMaxMetaRows = 4096;
// SQLite virtual-machine steps one read may take (a lookup by key takes a few hundred; an
// endless view never ends).
inline constexpr int kMaxReadSteps = 1'000'000;

// The encoded tile at XYZ address (z, x, y); nothing when absent, unreadable or past a bound.
std::optional<std::vector<uint8_t>> mbtilesReadTile(const std::string& path, uint32_t z, uint32_t x,
                                                    uint32_t y);
// The metadata as JSON object text; nothing when the file cannot be read or is past a bound.
std::optional<std::string> mbtilesMeta(const std::string& path);

}  // namespace mivor
