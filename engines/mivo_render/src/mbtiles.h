#pragma once
// Reading MBTiles files: read-only SQLite connections kept per path (a few per file, one per
// concurrent reader), reopened when the file on disk changes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mivor {

// The encoded tile at XYZ address (z, x, y); nothing when absent or unreadable.
std::optional<std::vector<uint8_t>> mbtilesReadTile(const std::string& path, uint32_t z, uint32_t x,
                                                    uint32_t y);
// The metadata as JSON object text; nothing when the file cannot be read.
std::optional<std::string> mbtilesMeta(const std::string& path);

}  // namespace mivor
