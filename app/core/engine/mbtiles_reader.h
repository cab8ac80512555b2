#pragma once
// The render library's MBTiles reader: one process-wide binding of the library's tile, buffer,
// metadata and text-release functions. Every call goes to the file; nothing is cached here.
// Calls run on the caller's thread and block it for the native call.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "core/json.h"

namespace terrakit {

class RenderLibrary;

class MbtilesReader {
public:
  // The reader, made on first use from the library that RenderLibrary::open() finds. Throws
  // RenderEngineError when the library or one of its four functions is missing; nothing is
  // kept then, so the next call tries again.
  static MbtilesReader& instance();
  // A reader bound to another library (tests bind stand-ins this way). Throws as instance().
  static std::unique_ptr<MbtilesReader> bind(std::shared_ptr<RenderLibrary> library);

  // The tile at level z, column x and row y (counted from the top), as a fresh copy; none when
  // the file has no such tile or cannot be read.
  std::optional<QByteArray> readTile(const QString& path, int z, int x, int y) const;
  // readTile of the shared reader; none too when the render library cannot be had (the tile is
  // then simply not drawn).
  static std::optional<QByteArray> readSharedTile(const QString& path, int z, int x, int y);
  // The file's metadata object; none when the library cannot read the file. Throws
  // std::runtime_error when the library's text is not a JSON object.
  std::optional<Json> meta(const QString& path) const;

  MbtilesReader(const MbtilesReader&) = delete;
  MbtilesReader& operator=(const MbtilesReader&) = delete;

private:
  explicit MbtilesReader(std::shared_ptr<RenderLibrary> library);

  using ReadTileFn = uint8_t* (*)(const char*, uint32_t, uint32_t, uint32_t, uint32_t*);
  using FreeFn = void (*)(uint8_t*, uint32_t);
  using MetaFn = char* (*)(const char*);
  using FreeCstrFn = void (*)(char*);

  std::shared_ptr<RenderLibrary> _library;
  ReadTileFn _readTile = nullptr;
  FreeFn _free = nullptr;
  MetaFn _meta = nullptr;
  FreeCstrFn _freeCstr = nullptr;
};

}  // namespace terrakit
