/*
 * Looks up four native functions when a reader is built, then wraps each native call so that the
 * memory it returns is copied or parsed and handed back to the library's own release function. The
 * shared reader is created under a lock on first use. readSharedTile goes through it and turns
 * every exception into an empty result, while meta lets malformed metadata surface as an
 * exception.
 */
#include "core/engine/mbtiles_reader.h"

#include <QMutex>

#include <functional>
#include <memory>
#include <stdexcept>

#include "core/bounded_json.h"
#include "core/engine/render_engine_error.h"
#include "core/engine/render_library.h"

namespace terrakit {

namespace {

template <typename Fn>
Fn bindSymbol(RenderLibrary& library, const char* name) {
  void* p = library.lookup(name);
  if (!p) throw RenderEngineError(QStringLiteral("渲染库缺少函数 ") + QLatin1String(name));
  return reinterpret_cast<Fn>(p);
}

}  // namespace

MbtilesReader::MbtilesReader(std::shared_ptr<RenderLibrary> library)
    : _library(std::move(library)) {
  // Binding throws on a missing name, so a constructed reader holds no null function pointer and
  // the methods below call them unchecked.
  _readTile = bindSymbol<ReadTileFn>(*_library, "mivor_mbtiles_read_tile");
  _free = bindSymbol<FreeFn>(*_library, "mivor_mbtiles_free");
  _meta = bindSymbol<MetaFn>(*_library, "mivor_mbtiles_meta");
  _freeCstr = bindSymbol<FreeCstrFn>(*_library, "mivor_free_cstring");
}

std::unique_ptr<MbtilesReader> MbtilesReader::bind(std::shared_ptr<RenderLibrary> library) {
  return std::unique_ptr<MbtilesReader>(new MbtilesReader(std::move(library)));
}

MbtilesReader& MbtilesReader::instance() {
  static QMutex mutex;
  static MbtilesReader* reader = nullptr;  // lives to the process end
  QMutexLocker lock(&mutex);
  if (!reader) reader = bind(RenderLibrary::open()).release();
  return *reader;
}

std::optional<QByteArray> MbtilesReader::readSharedTile(const QString& path, int z, int x, int y) {
  try {
    return instance().readTile(path, z, x, y);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<QByteArray> MbtilesReader::readTile(const QString& path, int z, int x, int y) const {
  // The casts to uint32_t below would turn -1 into 4294967295, so negative indices are refused
  // first.
  if (z < 0 || x < 0 || y < 0) return std::nullopt;
  const QByteArray utf8 = path.toUtf8();  // NUL-terminated, owned for the call
  uint32_t length = 0;
  uint8_t* buffer = _readTile(utf8.constData(), uint32_t(z), uint32_t(x), uint32_t(y), &length);
  if (!buffer) return std::nullopt;
  // Released on every path, also when the copy throws.
  std::unique_ptr<uint8_t, std::function<void(uint8_t*)>> owner(
      buffer, [this, length](uint8_t* b) { _free(b, length); });
  // A non-null buffer of length 0 counts as no tile; the owner above still releases it.
  if (length == 0) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(length));
}

std::optional<Json> MbtilesReader::meta(const QString& path) const {
  const QByteArray utf8 = path.toUtf8();
  char* text = _meta(utf8.constData());
  if (!text) return std::nullopt;
  std::unique_ptr<char, FreeCstrFn> owner(text, _freeCstr);
  // The library bounds the rows; the parse is bounded too, and linear in the keys.
  Json parsed;
  try {
    parsed = parseBoundedJson(text);
  } catch (const std::exception&) {
    // Null is not an object, so unparsable text and valid JSON such as [1] end in the same error
    // below.
    parsed = nullptr;
  }
  if (!parsed.is_object()) throw std::runtime_error("MBTiles 元数据不是 JSON 对象");
  return parsed;
}

}  // namespace terrakit
