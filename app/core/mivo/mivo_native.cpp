/*
 * Opens the engine's shared library, binds its C functions into a table and wraps them in methods
 * that speak Qt types. instance() gives each thread its own binding, while the search folder
 * override and the switch that forces the GeoJSON path are shared by all threads. Text goes in
 * through CStr and comes back through _callStr, which copies and releases it. Layers travel as
 * GeoJSON or as flat arrays; array input is checked by layerArraysC, and a layer answered that way
 * passes through takeArraysRecord, which may ask for the GeoJSON path instead. Some failures throw
 * MivoError, others come back as status codes or empty results.
 */
#include "core/mivo/mivo_native.h"

#include "core/async/task_feedback.h"
#include "core/bulk_arrays.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtConcurrent>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace terrakit {

namespace {

constexpr char kLibName[] = "libmivo.so";
constexpr char kProjDb[] = "proj.db";
// The Linux counterpart of an application bundle's resource folder, relative to the
// executable's folder.
constexpr char kResourceDir[] = "../share/terrakit";

// Also thrown where a function the call needs is absent from the loaded engine, so callers meet
// one kind of failure for both.
const QString kNullResult = QStringLiteral("原生调用返回 NULL");

// Guards searchDirOverride, which several threads may read at once, each while creating its own
// binding.
QMutex searchDirMutex;
QString searchDirOverride;

// The folder of the running executable, always absolute ("" when it cannot be told).
QString executableDir() {
  {
    QMutexLocker lock(&searchDirMutex);
    if (!searchDirOverride.isEmpty()) return searchDirOverride;
  }
  char buf[4096];
  // readlink writes no terminating NUL, so n bounds the text. On failure n is negative, and the
  // empty folder makes the lookups below skip their file checks.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

// Layer-sized texts (whole feature collections) are converted between UTF-16 and UTF-8 in
// pieces on several threads: one thread alone spends about as long on them as the engine on
// the work. Pieces are cut between characters, each piece's length is counted first and each
// is then converted into its place; whenever a count and a conversion disagree (text that is
// not well formed), the whole text is converted in one go instead.
constexpr qsizetype kLargeText = qsizetype(32) << 20;

// Runs piece(k) for k from 0 to pieces - 1, the first on the calling thread, and returns after all
// others are joined, so the callers' lambdas may capture locals by reference. Each thread works on
// its own copy of the callable; results have to travel through captured references.
template <typename Piece>
void inPieces(qsizetype pieces, Piece&& piece) {
  std::vector<std::thread> threads;
  for (qsizetype k = 1; k < pieces; ++k) threads.emplace_back(piece, k);
  piece(0);
  for (auto& t : threads) t.join();
}

// Asked once: std::thread::hardware_concurrency reads /sys on every call, and every text
// crossing the boundary asks, however small (per-feature measures cross millions of them).
qsizetype pieceCount() {
  // hardware_concurrency may answer 0 when it cannot tell, hence the lower bound of 1.
  static const qsizetype count =
      std::clamp<qsizetype>(qsizetype(std::thread::hardware_concurrency()), 1, 8);
  return count;
}

// Two passes over the pieces: the first counts each piece's bytes, the counts are summed into
// start positions, and the second encodes each piece into its own range. Texts below 32 Mi UTF-16
// units, or a single hardware thread, go straight to Qt's conversion.
QByteArray toUtf8(const QString& s) {
  if (s.size() < kLargeText) return s.toUtf8();
  const qsizetype pieces = pieceCount();
  if (pieces < 2) return s.toUtf8();
  const char16_t* u = reinterpret_cast<const char16_t*>(s.constData());
  const qsizetype n = s.size();
  // One more cut than pieces. The last keeps its initial value n, so piece k runs from cut[k] up
  // to cut[k + 1].
  std::vector<qsizetype> cut(size_t(pieces) + 1, n);
  for (qsizetype k = 0; k < pieces; ++k) {
    qsizetype at = n * k / pieces;
    while (at > 0 && at < n && QChar::isLowSurrogate(u[at])) ++at;  // not inside a pair
    cut[size_t(k)] = at;
  }
  std::vector<qsizetype> length(size_t(pieces), 0);
  std::atomic<bool> plain{true};
  inPieces(pieces, [&](qsizetype k) {
    qsizetype bytes = 0;
    for (qsizetype i = cut[size_t(k)]; i < cut[size_t(k) + 1]; ++i) {
      const char16_t c = u[i];
      // UTF-8 takes 1 byte below U+0080, 2 below U+0800, 3 for any other single unit and 4 for a
      // surrogate pair. The pair is two units, hence the extra step of i.
      if (c < 0x80) {
        bytes += 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (QChar::isHighSurrogate(c) && i + 1 < cut[size_t(k) + 1] &&
                 QChar::isLowSurrogate(u[i + 1])) {
        bytes += 4;
        ++i;
      } else if (QChar::isSurrogate(c)) {
        // A surrogate without its partner has no UTF-8 form, so the count is given up and the
        // whole text goes to Qt's converter.
        plain = false;
        return;
      } else {
        bytes += 3;
      }
    }
    length[size_t(k)] = bytes;
  });
  if (!plain) return s.toUtf8();
  std::vector<qsizetype> at(size_t(pieces) + 1, 0);
  // Piece lengths 5, 3 and 4 give starts 0, 5 and 8 and a total of 12: the pieces lie side by side
  // without gap or overlap.
  for (qsizetype k = 0; k < pieces; ++k) at[size_t(k) + 1] = at[size_t(k)] + length[size_t(k)];
  // Can be left uninitialised because the counted pieces cover every byte, and a buffer that a
  // piece did not fill as counted is not returned.
  QByteArray out(at.back(), Qt::Uninitialized);
  char* base = out.data();
  adviseHugePages(base, size_t(out.size()));
  std::atomic<bool> matched{true};
  inPieces(pieces, [&](qsizetype k) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    const QStringView piece(u + cut[size_t(k)], cut[size_t(k) + 1] - cut[size_t(k)]);
    char* end = encoder.appendToBuffer(base + at[size_t(k)], piece);
    // An encoder has to stop exactly where the next piece begins. Anything else means the count
    // was wrong, and the buffer is dropped for a plain conversion.
    if (end != base + at[size_t(k) + 1] || encoder.hasError()) matched = false;
  });
  return matched ? out : s.toUtf8();
}

// The counterpart of toUtf8 for text from the engine, with the same two passes. The text must not
// be null and must end in NUL, as its length comes from strlen.
QString fromUtf8(const char* text) {
  const qsizetype n = qsizetype(std::strlen(text));
  const qsizetype pieces = pieceCount();
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  // A byte-order mark at the start is kept out of this path, which converts every piece alike.
  if (n < kLargeText || pieces < 2 || b[0] == 0xEF) return QString::fromUtf8(text, n);
  std::vector<qsizetype> cut(size_t(pieces) + 1, n);
  for (qsizetype k = 0; k < pieces; ++k) {
    qsizetype at = n * k / pieces;
    while (at > 0 && at < n && (b[at] & 0xC0) == 0x80) ++at;  // not inside a character
    cut[size_t(k)] = at;
  }
  std::vector<qsizetype> length(size_t(pieces), 0);
  inPieces(pieces, [&](qsizetype k) {
    // Each byte that is not a continuation byte (10xxxxxx) starts a character and counts one
    // UTF-16 unit. A lead byte from 0xF0 up starts a four-byte character, which becomes a
    // surrogate pair, so it counts a second: E4 B8 AD gives 1 unit, F0 9F 98 80 gives 2.
    qsizetype units = 0;
    for (qsizetype i = cut[size_t(k)]; i < cut[size_t(k) + 1]; ++i)
      units += ((b[i] & 0xC0) != 0x80) + (b[i] >= 0xF0);
    length[size_t(k)] = units;
  });
  std::vector<qsizetype> at(size_t(pieces) + 1, 0);
  for (qsizetype k = 0; k < pieces; ++k) at[size_t(k) + 1] = at[size_t(k)] + length[size_t(k)];
  QString out(at.back(), Qt::Uninitialized);
  QChar* base = out.data();
  adviseHugePages(base, sizeof(QChar) * size_t(out.size()));
  std::atomic<bool> matched{true};
  inPieces(pieces, [&](qsizetype k) {
    // By default a decoder drops a byte-order mark at its start. A piece may happen to begin with
    // U+FEFF as an ordinary character, which has to be kept for the length to match the count.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QByteArrayView piece(text + cut[size_t(k)], cut[size_t(k) + 1] - cut[size_t(k)]);
    QChar* end = decoder.appendToBuffer(base + at[size_t(k)], piece);
    if (end != base + at[size_t(k) + 1] || decoder.hasError()) matched = false;
  });
  return matched ? out : QString::fromUtf8(text, n);
}

// A text argument in UTF-8 for one call (QByteArray keeps a terminating NUL after its data).
class CStr {
public:
  explicit CStr(const QString& s) : _utf8(toUtf8(s)) {}
  CStr(const CStr&) = delete;
  CStr& operator=(const CStr&) = delete;
  const char* get() const { return _utf8.constData(); }

private:
  QByteArray _utf8;
};

// Releases an engine string on every path.
struct EngineString {
  char* p;
  void (*release)(char*);
  ~EngineString() {
    if (p) release(p);
  }
};

// Filled by the first instance() call on a thread and destroyed when that thread ends, so a
// reference obtained from instance() must not be used beyond its thread's life.
thread_local std::unique_ptr<MivoNative> threadBinding;

// Finite values come out with a decimal point or an exponent, so a real can be told from an
// integer: 5 becomes 5.0, 1e21 becomes 1e+21 and 0.00000015 becomes 1.5e-7.
QString realText(double v) {
  if (std::isnan(v)) return QStringLiteral("NaN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Shortest digits that read back to the same value, then laid out in fixed or exponent form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const auto ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  const int exp = std::stoi(sci.substr(ePos + 1));
  // The significant digits without their point; exp says where the point belongs. 1234.5 arrives
  // as 1.2345e+03, which gives the digits 12345 and exp 3.
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const double mag = std::fabs(v);
  std::string out;
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (mag == 0) {
    out = "0.0";
  } else if (exp >= 0) {
    // exp 3 means four digits before the point, so 12345 becomes 1234.5. When there are fewer
    // digits than that, zeros fill up: 12 with exp 3 becomes 1200.0.
    const size_t intLen = size_t(exp) + 1;
    if (digits.size() <= intLen) {
      out = digits + std::string(intLen - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    // A negative exponent of -n puts n - 1 zeros after the point: 1.5e-04 has the digits 15 and
    // three zeros before them, giving 0.00015.
    out = "0." + std::string(size_t(-exp - 1), '0') + digits;
  }
  return QString::fromStdString((negative ? "-" : "") + out);
}

// Truncates a JSON number toward zero; null or missing gives the default, anything else fails.
int metaInt(const Json& obj, const char* key, int fallback, const QString& failure) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_number()) throw MivoError(failure);
  if (it->is_number_float()) return int(std::trunc(it->get<double>()));
  return int(it->get<qint64>());
}

// A value that is not text is given as its text form; null or missing gives a null string.
QString metaText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  return mivoValueText(*it);
}

// Replaces the parser's own message with the caller's, which names the path concerned.
Json parseJson(const QString& text, const QString& failure) {
  try {
    return Json::parse(text.toStdString());
  } catch (const Json::exception&) {
    throw MivoError(failure);
  }
}

}  // namespace

// Strings come out bare, also inside lists and objects: {"a":[1,"x"]} becomes {a: [1, x]}, which
// no longer reads as JSON. Lists and objects are handled by recursion, and null becomes the word
// null, so a caller that needs to tell it from text has to look before converting.
QString mivoValueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
      return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
      return realText(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::array: {
      QStringList parts;
      for (const auto& v : value) parts << mivoValueText(v);
      return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Json::value_t::object: {
      QStringList parts;
      for (auto it = value.begin(); it != value.end(); ++it)
        parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + mivoValueText(*it);
      return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
      return QStringLiteral("null");
  }
}

namespace mivo_detail {

// Guards what the engine will walk: enough coordinates for all ring counts, and offsets that
// neither fall nor pass the number of rings. Rings of 4 and 5 vertices need 18 values; more are
// accepted. Even a layer without features must bring its one offset, so an empty list is refused.
void checkFlatLayer(qsizetype xySize, const Uint32Array& ringCounts,
                    const Uint32Array& featureRingOffsets) {
  const auto fail = [] { throw MivoError(QStringLiteral("几何数组长度不一致")); };
  if (featureRingOffsets.isEmpty()) fail();
  quint64 vertices = 0;
  for (quint32 c : ringCounts) vertices += c;
  if (quint64(xySize) < 2 * vertices) fail();
  quint32 prev = 0;
  for (quint32 o : featureRingOffsets) {
    if (o < prev || o > quint64(ringCounts.size())) fail();
    prev = o;
  }
}

}  // namespace mivo_detail

// --- opening and binding ---------------------------------------------------------------------

MivoNative& MivoNative::instance() {
  // The pointer belongs to this thread, so no lock is needed. If the construction throws, it stays
  // empty and the next call on the thread tries again.
  if (!threadBinding) {
    // Stored only once construction and initialisation have completed.
    auto binding = std::make_unique<MivoNative>(_resolveLibPath(), _resolveProjDir().value_or(""));
    threadBinding = std::move(binding);
  }
  return *threadBinding;
}

// proj.db is looked up as a plain file when a binding is created, so there is nothing to prepare
// and the future is finished from the start.
QFuture<void> MivoNative::prepareBundledProjDb() { return QtFuture::makeReadyFuture(); }

// Opens the library, fills the function table, then initialises the engine. That order is needed
// because the initialisation already calls through the table.
MivoNative::MivoNative(const QString& libraryPath, const QString& projDir) {
  const QByteArray file = QFile::encodeName(libraryPath);
  // RTLD_NOW makes unresolved references fail here instead of at some later call; RTLD_LOCAL keeps
  // the engine's symbols from serving libraries loaded afterwards.
  _handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!_handle) {
    const char* err = ::dlerror();
    throw MivoError(err ? QString::fromLocal8Bit(err)
                        : libraryPath + QStringLiteral(": cannot open shared object file"));
  }
  // A missing optional function leaves a null pointer in the table, to be tested before use. A
  // missing required one has to close the library right here: the destructor does not run for an
  // object whose constructor throws.
  const auto lookup = [this](const char* name, bool required) -> void* {
    ::dlerror();
    void* sym = ::dlsym(_handle, name);
    if (!sym && required) {
      // Fetched and copied before dlclose, which may replace the loader's message.
      const char* err = ::dlerror();
      QString message = err ? QString::fromLocal8Bit(err) : QString();
      if (!message.contains(QLatin1String(name)))
        message = QStringLiteral("undefined symbol: ") + QLatin1String(name);
      // Unload, so that a later attempt sees a replaced library rather than this one.
      ::dlclose(_handle);
      _handle = nullptr;
      throw MivoError(message);
    }
    return sym;
  };
// Taking the pointer type from the declaration in the engine's header means a call that no longer
// fits a changed signature fails to compile.
#define TERRAKIT_MIVO_BIND(name, required) \
  _api.name = reinterpret_cast<decltype(&::name)>(lookup(#name, required));
  TERRAKIT_MIVO_FUNCTIONS(TERRAKIT_MIVO_BIND)
#undef TERRAKIT_MIVO_BIND

  if (projDir.isEmpty()) {
    // Reached when no folder with proj.db was found; the engine then starts without being given a
    // path.
    _api.mivo_init();
  } else {
    CStr dir(projDir);
    _api.mivo_init_with_path(dir.get());
  }
}

// Compares the name with each one in the function list. A name outside the list gives false, just
// like a listed function that the loaded library lacks.
bool MivoNative::hasFunction(const char* name) const {
#define TERRAKIT_MIVO_HAS(n, required) \
  if (std::strcmp(name, #n) == 0) return _api.n != nullptr;
  TERRAKIT_MIVO_FUNCTIONS(TERRAKIT_MIVO_HAS)
#undef TERRAKIT_MIVO_HAS
  return false;
}

// Answers either the absolute path of an existing file or the bare library name, which dlopen
// treats differently: a name without a slash goes through the loader's search.
QString MivoNative::resolveLibPath(const QString& exeDir) {
  // Only an absolute folder is searched: a relative one would resolve against the working
  // directory.
  if (!exeDir.isEmpty() && QDir::isAbsolutePath(exeDir)) {
    const QString candidate = QDir(exeDir).absoluteFilePath(QLatin1String(kLibName));
    if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
  }
  // The system loader searches its own paths for a bare name, never the working directory.
  return QLatin1String(kLibName);
}

// Looks beside the executable first, then in the resource folder: for /opt/app/bin that is
// /opt/app/share/terrakit. The answer is the folder holding proj.db, not the file, and nothing
// when neither place has it.
std::optional<QString> MivoNative::resolveProjDir(const QString& exeDir) {
  if (exeDir.isEmpty() || !QDir::isAbsolutePath(exeDir)) return std::nullopt;
  const QDir dir(exeDir);
  if (QFileInfo(dir.absoluteFilePath(QLatin1String(kProjDb))).isFile())
    return QDir::cleanPath(dir.absolutePath());
  const QString resources = QDir::cleanPath(dir.absoluteFilePath(QLatin1String(kResourceDir)));
  if (QFileInfo(QDir(resources).absoluteFilePath(QLatin1String(kProjDb))).isFile())
    return resources;
  return std::nullopt;
}

QString MivoNative::_resolveLibPath() { return resolveLibPath(executableDir()); }

std::optional<QString> MivoNative::_resolveProjDir() { return resolveProjDir(executableDir()); }

// Takes effect for bindings created afterwards; a thread that already has one keeps it. An empty
// text brings back the folder of the running executable.
void MivoNative::setSearchDirForTesting(const QString& exeDir) {
  QMutexLocker lock(&searchDirMutex);
  searchDirOverride = exeDir;
}

// --- boundary helpers ------------------------------------------------------------------------

QString MivoNative::_callStr(char* result) {
  if (!result) throw MivoError(kNullResult);
  // From here on the string is this function's to release, and the guard does so even when the
  // conversion throws.
  EngineString guard{result, _api.mivo_free_string};
  return fromUtf8(result);
}

// The UTF-8 bytes sit in a named local so that they outlive the engine call; the same holds for
// the two-argument forms below.
QString MivoNative::_wkt1(Fn1 fn, const QString& a) {
  CStr ca(a);
  return _callStr(fn(ca.get()));
}

QString MivoNative::_wkt2(Fn2 fn, const QString& a, const QString& b) {
  CStr ca(a);
  CStr cb(b);
  return _callStr(fn(ca.get(), cb.get()));
}

// The engine's number is handed on as it is. No value is turned into an exception, so callers have
// to look for failure codes themselves.
int MivoNative::_rel2(Rel2 fn, const QString& a, const QString& b) {
  CStr ca(a);
  CStr cb(b);
  return fn(ca.get(), cb.get());
}

// --- geometry, predicates, conversions, SQL and export -----------------------------------------

QString MivoNative::wktToGeoJson(const QString& wkt) { return _wkt1(_api.mivo_as_geojson, wkt); }
QString MivoNative::geoJsonToWkt(const QString& geoJson) {
  return _wkt1(_api.mivo_geom_from_geojson, geoJson);
}
QString MivoNative::transformWkt(const QString& wkt, int sourceEpsg, int targetEpsg) {
  CStr c(wkt);
  return _callStr(_api.mivo_transform(c.get(), int32_t(sourceEpsg), int32_t(targetEpsg)));
}
QString MivoNative::makeValid(const QString& wkt) { return _wkt1(_api.mivo_make_valid, wkt); }
QString MivoNative::unaryUnion(const QString& wkt) { return _wkt1(_api.mivo_unary_union, wkt); }
QString MivoNative::boundary(const QString& wkt) { return _wkt1(_api.mivo_boundary, wkt); }
QString MivoNative::convexHull(const QString& wkt) { return _wkt1(_api.mivo_convex_hull, wkt); }
QString MivoNative::pointOnSurface(const QString& wkt) {
  return _wkt1(_api.mivo_point_on_surface, wkt);
}
QString MivoNative::centroid(const QString& wkt) { return _wkt1(_api.mivo_centroid, wkt); }

QString MivoNative::buffer(const QString& wkt, double distance) {
  CStr c(wkt);
  return _callStr(_api.mivo_buffer(c.get(), distance));
}

// Uses the fullest function the loaded engine has. The first honours both styles, the second drops
// the cap style, and the plain buffer at the end drops both, so the same call may give another
// outline with another engine.
QString MivoNative::bufferWithStyle(const QString& wkt, int capStyle, int joinStyle,
                                    double distance) {
  if (_api.mivo_buffer_with_style_ex) {
    CStr c(wkt);
    // Here the join style goes before the cap style, while the layer calls further down pass the
    // cap style first. Both are int32_t, so the compiler would not notice a swap.
    return _callStr(_api.mivo_buffer_with_style_ex(c.get(), distance, int32_t(joinStyle),
                                                   int32_t(capStyle), 8, 5.0));
  }
  if (_api.mivo_buffer_with_style) {
    CStr c(wkt);
    return _callStr(_api.mivo_buffer_with_style(c.get(), distance, int32_t(joinStyle), 8, 5.0));
  }
  return buffer(wkt, distance);
}

QString MivoNative::union_(const QString& a, const QString& b) {
  return _wkt2(_api.mivo_union, a, b);
}
QString MivoNative::intersection(const QString& a, const QString& b) {
  return _wkt2(_api.mivo_intersection, a, b);
}
QString MivoNative::difference(const QString& a, const QString& b) {
  return _wkt2(_api.mivo_difference, a, b);
}
QString MivoNative::symDifference(const QString& a, const QString& b) {
  return _wkt2(_api.mivo_sym_difference, a, b);
}
QString MivoNative::sharedPaths(const QString& a, const QString& b) {
  return _wkt2(_api.mivo_shared_paths, a, b);
}
QString MivoNative::clipByPolygonGeoJson(const QString& targetFc, const QString& clipFc) {
  return _wkt2(_api.mivo_clip_by_polygon_geojson, targetFc, clipFc);
}
QString MivoNative::eraseByPolygonGeoJson(const QString& targetFc, const QString& eraserFc) {
  return _wkt2(_api.mivo_erase_by_polygon_geojson, targetFc, eraserFc);
}
QString MivoNative::splitByPolygonGeoJson(const QString& targetFc, const QString& splitterFc) {
  return _wkt2(_api.mivo_split_by_polygon_geojson, targetFc, splitterFc);
}
QString MivoNative::mergePolygonsGeoJson(const QString& fc) {
  return _wkt1(_api.mivo_merge_polygons_geojson, fc);
}
QString MivoNative::overlayLayersGeoJson(const QString& a, const QString& b, const QString& op) {
  if (!_api.mivo_overlay_layers_geojson) throw MivoError(kNullResult);
  CStr ca(a);
  CStr cb(b);
  CStr co(op);
  return _callStr(_api.mivo_overlay_layers_geojson(ca.get(), cb.get(), co.get()));
}
QString MivoNative::bufferLayerGeoJson(const QString& fc, int capStyle, int joinStyle,
                                       double distance) {
  if (!_api.mivo_buffer_layer_geojson) throw MivoError(kNullResult);
  char* result = nullptr;
  {
    // The input text is let go before the result is read: its pages, fresh in memory, serve
    // the result's far larger text.
    CStr c(fc);
    result = _api.mivo_buffer_layer_geojson(c.get(), distance, int32_t(capStyle),
                                            int32_t(joinStyle), 8, 5.0);
  }
  return _callStr(result);
}
namespace {
// Shared by all threads although each has its own binding, hence atomic. It guards no other data,
// so the relaxed read is enough.
std::atomic<bool> geoJsonPathForced{false};
}  // namespace

// Says whether the array call is worth trying. Even after true, the call may answer nothing and
// want the GeoJSON path, so callers need both.
bool MivoNative::usesArrayEntry(const char* name) const {
  return !geoJsonPathForced.load(std::memory_order_relaxed) && hasFunction(name);
}

void MivoNative::forceGeoJsonPathForTesting(bool force) { geoJsonPathForced = force; }

namespace {

// The layer's arrays as the engine reads them, checked so that it never reads past them.
MivoLayerArraysC layerArraysC(const MivoNative::LayerArrays& layer) {
  // Checked before any pointer is handed out. The structure only borrows the layer's arrays, so
  // they have to stay alive and unchanged until the engine returns.
  mivo_detail::checkFlatLayer(layer.lngLat->size(), *layer.ringCounts, *layer.featureRingOffsets);
  if (layer.ringHoles && layer.ringHoles->size() != layer.ringCounts->size())
    throw MivoError(QStringLiteral("几何数组长度不一致"));
  // The engine only reads the arrays: they are handed over where they lie.
  MivoLayerArraysC c{};
  c.xy = layer.lngLat->constData();
  c.vertex_count = quint64(layer.lngLat->size() / 2);
  c.ring_counts = layer.ringCounts->constData();
  c.ring_holes = layer.ringHoles ? layer.ringHoles->constData() : nullptr;
  c.ring_count = quint64(layer.ringCounts->size());
  c.feature_ring_offsets = layer.featureRingOffsets->constData();
  // Cannot fall below zero, as checkFlatLayer has refused an empty offset list.
  c.feature_count = quint64(layer.featureRingOffsets->size() - 1);
  c.geometry_kind = int32_t(layer.geometryKind);
  return c;
}

// The record an array entry answered, copied out and released; none when the entry asks for the
// GeoJSON path instead.
std::optional<CompactVector> takeArraysRecord(MivoCompactVectorC* rec, int32_t status,
                                              void (*freeRecord)(MivoCompactVectorC*)) {
  if (!rec) {
    // No record with this status is a request, not a failure. Callers preset the status to
    // MIVO_ARRAYS_FAILED, so a null answer that left it untouched throws.
    if (status == MIVO_ARRAYS_USE_GEOJSON) return std::nullopt;
    throw MivoError(kNullResult);
  }
  // Released on leaving, also when copying or decoding throws. The returned value is complete
  // before the destructor runs.
  struct Release {
    MivoCompactVectorC* r;
    void (*free)(MivoCompactVectorC*);
    ~Release() { free(r); }
  } release{rec, freeRecord};
  // Taken in within the engine's step of the task (its copies count no steps of their own), the
  // record's vertex pages taken over rather than copied: the record is freed right after.
  const TaskShareScope withinEngineStep;
  return takeCompactRecord(*rec);
}

}  // namespace

Float64Array MivoNative::featureLengthsArrays(const LayerArrays& layer) {
  if (!_api.mivo_feature_lengths_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  Float64Array out(qsizetype(c.feature_count), 0.0);
  // The engine signals failure with 0 here, and this call has no GeoJSON way out: the answer is
  // one length per feature or an exception.
  if (_api.mivo_feature_lengths_f64(&c, out.data()) == 0) throw MivoError(kNullResult);
  return out;
}

std::optional<Int64Array> MivoNative::joinLayersArrays(const LayerArrays& a, const LayerArrays& b,
                                                       const QString& predicate) {
  if (!_api.mivo_join_layers_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC ca = layerArraysC(a);
  const MivoLayerArraysC cb = layerArraysC(b);
  const QByteArray name = predicate.toUtf8();
  // One element per feature of the first layer, preset to -1, so a feature for which the engine
  // writes nothing keeps -1.
  Int64Array first(qsizetype(ca.feature_count), -1);
  int32_t status = MIVO_ARRAYS_FAILED;
  if (_api.mivo_join_layers_f64(&ca, &cb, name.constData(),
                                reinterpret_cast<int64_t*>(first.data()), &status) == 0) {
    if (status == MIVO_ARRAYS_USE_GEOJSON) return std::nullopt;
    throw MivoError(kNullResult);
  }
  return first;
}

std::optional<QList<bool>> MivoNative::relateLayersArrays(const LayerArrays& a,
                                                          const LayerArrays& b,
                                                          const QString& predicate) {
  if (!_api.mivo_relate_layers_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC ca = layerArraysC(a);
  const MivoLayerArraysC cb = layerArraysC(b);
  const QByteArray name = predicate.toUtf8();
  // Bytes rather than vector<bool>, which has no plain array the engine could write into.
  std::vector<uint8_t> matched(size_t(ca.feature_count), 0);
  int32_t status = MIVO_ARRAYS_FAILED;
  if (_api.mivo_relate_layers_f64(&ca, &cb, name.constData(), matched.data(), &status) == 0) {
    if (status == MIVO_ARRAYS_USE_GEOJSON) return std::nullopt;
    throw MivoError(kNullResult);
  }
  QList<bool> out(qsizetype(matched.size()));
  for (size_t i = 0; i < matched.size(); ++i) out[qsizetype(i)] = matched[i] != 0;
  return out;
}

std::optional<CompactVector> MivoNative::overlayLayersArrays(const LayerArrays& a,
                                                             const LayerArrays& b,
                                                             const QString& op) {
  if (!_api.mivo_overlay_layers_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC ca = layerArraysC(a);
  const MivoLayerArraysC cb = layerArraysC(b);
  const QByteArray name = op.toUtf8();
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = _api.mivo_overlay_layers_f64(&ca, &cb, name.constData(), &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

std::optional<CompactVector> MivoNative::mergePolygonsArrays(const LayerArrays& layer) {
  if (!_api.mivo_merge_polygons_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = _api.mivo_merge_polygons_f64(&c, &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

std::optional<CompactVector> MivoNative::maskLayerArrays(const LayerArrays& targets,
                                                         const LayerArrays& mask, bool erase) {
  // Both functions take the same arguments, so choosing the pointer once lets the rest serve
  // clipping and erasing alike.
  const auto entry = erase ? _api.mivo_erase_by_polygon_f64 : _api.mivo_clip_by_polygon_f64;
  if (!entry) throw MivoError(kNullResult);
  const MivoLayerArraysC ct = layerArraysC(targets);
  const MivoLayerArraysC cm = layerArraysC(mask);
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = entry(&ct, &cm, &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

// The engine's outcome bytes go to callers untranslated, so the class's own constants have to
// equal the engine's.
static_assert(MivoNative::validKept == MIVO_VALID_KEPT &&
              MivoNative::validRepaired == MIVO_VALID_REPAIRED &&
              MivoNative::validUnrepaired == MIVO_VALID_UNREPAIRED &&
              MivoNative::validFailed == MIVO_VALID_FAILED);

std::optional<CompactVector> MivoNative::makeValidLayerArrays(const LayerArrays& layer,
                                                              std::vector<quint8>& outcome) {
  if (!_api.mivo_make_valid_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  // One byte per input feature. It has to be sized before the call, since the engine gets only a
  // pointer; what the caller's vector held before is dropped.
  outcome.assign(size_t(c.feature_count), 0);
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = _api.mivo_make_valid_f64(&c, outcome.data(), &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

std::optional<CompactVector> MivoNative::bufferLayerArrays(const LayerArrays& layer, int capStyle,
                                                           int joinStyle, double distance) {
  if (!_api.mivo_buffer_layer_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = _api.mivo_buffer_layer_f64(&c, distance, int32_t(capStyle),
                                                       int32_t(joinStyle), 8, 5.0, &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

std::optional<CompactVector> MivoNative::outlineLayerArrays(const LayerArrays& layer,
                                                            bool exteriorOnly) {
  if (!_api.mivo_extract_boundary_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  int32_t status = MIVO_ARRAYS_FAILED;
  MivoCompactVectorC* rec = _api.mivo_extract_boundary_f64(&c, exteriorOnly ? 1 : 0, &status);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

std::optional<CompactVector> MivoNative::eliminateLayerArrays(const LayerArrays& layer,
                                                              double maxAreaM2,
                                                              qint64& eliminated) {
  if (!_api.mivo_eliminate_f64) throw MivoError(kNullResult);
  const MivoLayerArraysC c = layerArraysC(layer);
  int32_t status = MIVO_ARRAYS_FAILED;
  int64_t merged = 0;
  MivoCompactVectorC* rec = _api.mivo_eliminate_f64(&c, maxAreaM2, &merged, &status);
  // Stored before the record is taken in, so the caller's count is set even when the answer is the
  // GeoJSON request or an exception.
  eliminated = qint64(merged);
  return takeArraysRecord(rec, status, _api.mivo_compact_vector_free);
}

QString MivoNative::splitPolygonByLine(const QString& polygonWkt, const QString& cutterWkt) {
  return _wkt2(_api.mivo_geos_split_polygon, polygonWkt, cutterWkt);
}
QString MivoNative::extractBoundaryEx(const QString& sourcePath, int mode) {
  CStr c(sourcePath);
  return _callStr(_api.mivo_extract_boundary_ex(c.get(), int32_t(mode)));
}

double MivoNative::length(const QString& wkt) {
  CStr c(wkt);
  return _api.mivo_length(c.get());
}
double MivoNative::area(const QString& wkt) {
  CStr c(wkt);
  return _api.mivo_area(c.get());
}
double MivoNative::geodesicArea(const QString& wkt) {
  // An engine without this function gives the same 0.0 as a geometry without area; hasFunction
  // tells the two cases apart.
  if (!_api.mivo_geodesic_area) return 0.0;
  CStr c(wkt);
  return _api.mivo_geodesic_area(c.get());
}
int MivoNative::isValid(const QString& wkt) {
  CStr c(wkt);
  return _api.mivo_is_valid(c.get());
}

int MivoNative::intersects(const QString& a, const QString& b) {
  return _rel2(_api.mivo_intersects, a, b);
}
int MivoNative::contains(const QString& a, const QString& b) {
  return _rel2(_api.mivo_contains, a, b);
}
int MivoNative::within(const QString& a, const QString& b) { return _rel2(_api.mivo_within, a, b); }
int MivoNative::touches(const QString& a, const QString& b) {
  return _rel2(_api.mivo_touches, a, b);
}
int MivoNative::crosses(const QString& a, const QString& b) {
  return _rel2(_api.mivo_crosses, a, b);
}
int MivoNative::overlapsRel(const QString& a, const QString& b) {
  return _rel2(_api.mivo_overlaps, a, b);
}
int MivoNative::equalsRel(const QString& a, const QString& b) {
  return _rel2(_api.mivo_equals, a, b);
}
int MivoNative::disjoint(const QString& a, const QString& b) {
  return _rel2(_api.mivo_disjoint, a, b);
}
int MivoNative::covers(const QString& a, const QString& b) { return _rel2(_api.mivo_covers, a, b); }
int MivoNative::coveredBy(const QString& a, const QString& b) {
  return _rel2(_api.mivo_covered_by, a, b);
}

int MivoNative::relate(const QString& name, const QString& a, const QString& b) {
  // Names have to match exactly, including the underscore in covered_by. An unknown one gives -1
  // without any engine call.
  const std::pair<const char*, Rel2> table[] = {
      {"intersects", _api.mivo_intersects}, {"contains", _api.mivo_contains},
      {"within", _api.mivo_within},         {"touches", _api.mivo_touches},
      {"crosses", _api.mivo_crosses},       {"overlaps", _api.mivo_overlaps},
      {"equals", _api.mivo_equals},         {"disjoint", _api.mivo_disjoint},
      {"covers", _api.mivo_covers},         {"covered_by", _api.mivo_covered_by},
  };
  for (const auto& [n, fn] : table)
    if (name == QLatin1String(n)) return _rel2(fn, a, b);
  return -1;
}

int MivoNative::sqlRegister(const QString& tableName, const QString& fc) {
  return _rel2(_api.mivo_sql_register, tableName, fc);
}

// For text that is already UTF-8: a large collection is spared the way to UTF-16 and back.
int MivoNative::sqlRegister(const QString& tableName, const QByteArray& fcUtf8) {
  CStr table(tableName);
  return _api.mivo_sql_register(table.get(), fcUtf8.constData());  // QByteArray ends in NUL
}

// Builds a table description that only borrows: its pointers lead into the caller's layer, the
// local columns vector and the table name, all of which live until the engine returns.
int MivoNative::sqlRegisterArrays(const QString& tableName, const SqlTableArrays& layer) {
  if (!_api.mivo_sql_register_arrays)
    throw MivoError(QStringLiteral("当前本地 GIS 引擎版本不支持从数组注册 SQL 表"));
  const LayerArrays arrays{&layer.lngLat, &layer.ringCounts, &layer.ringHoles,
                           &layer.featureRingOffsets, layer.geometryKind};
  MivoSqlTableC c{};
  c.layer = layerArraysC(arrays);
  const size_t features = size_t(c.layer.feature_count);
  std::vector<MivoSqlColumnC> columns;
  columns.reserve(size_t(layer.columns.size()));
  for (const SqlTextColumn& col : layer.columns) {
    // Each column needs one presence byte per feature and one more offset than features, value f
    // lying between offsets f and f + 1. The texts "ab", "" and "c" give offsets 0, 2, 2, 3. The
    // last offset must not pass the end of the text.
    if (size_t(col.present.size()) != features || col.textOffsets.size() != features + 1 ||
        col.textOffsets.back() > quint64(col.text.size()))
      throw MivoError(QStringLiteral("属性数组长度不一致"));
    MivoSqlColumnC cc{};
    cc.name = col.name.constData();
    cc.name_size = uint64_t(col.name.size());
    cc.type = MIVO_SQL_TEXT;
    // Bit 0 of the reserved word: the engine stores a column whose every value is a plain number
    // as a number column (empty values as nulls), as the layer's text registers it.
    cc.reserved = 1;
    cc.present = reinterpret_cast<const uint8_t*>(col.present.constData());
    cc.text = col.text.constData();
    cc.text_size = uint64_t(col.text.size());
    cc.text_offsets = col.textOffsets.data();
    columns.push_back(cc);
  }
  // Taken after the last push_back, since growing the vector could move its elements.
  c.columns = columns.data();
  c.column_count = int32_t(columns.size());
  CStr table(tableName);
  return _api.mivo_sql_register_arrays(table.get(), &c);
}

// The assistant's queries: at most 1,000 rows and 10 s of the query's own work (the engine counts
// its helper's processor time, so a loaded machine that starts or runs the helper late does not
// eat into it; a helper that cannot run at all ends at three times that).
constexpr int32_t kSqlRowLimit = 1000;
constexpr int32_t kSqlWorkLimitMs = 10000;

QString MivoNative::sqlQueryReadonly(const QString& sql) {
  // An engine without bounded queries gives a reply holding an error member, not an exception. No
  // other query function is tried, as the row and time limits would be lost with it.
  if (!_api.mivo_sql_query_readonly) {
    Json reply = {
        {"error", "当前本地 GIS 引擎版本不支持有界只读查询，请更新 mivo.dll/libmivo.dylib。"}};
    return QString::fromStdString(reply.dump());
  }
  CStr c(sql);
  return _callStr(_api.mivo_sql_query_readonly(c.get(), kSqlRowLimit, kSqlWorkLimitMs));
}

QString MivoNative::sqlQueryReadonlyTables(const QString& sql, const QStringList& tables) {
  if (!_api.mivo_sql_query_readonly_tables) {
    Json reply = {
        {"error",
         "当前本地 GIS 引擎版本不支持限定数据表的只读查询，请更新 mivo.dll/libmivo.dylib。"}};
    return QString::fromStdString(reply.dump());
  }
  // Sent as a JSON array, so table names holding commas or quotes need no quoting rules of their
  // own.
  Json names = Json::array();
  for (const QString& t : tables) names.push_back(t.toStdString());
  CStr c(sql);
  CStr list(QString::fromStdString(names.dump()));
  return _callStr(
      _api.mivo_sql_query_readonly_tables(c.get(), kSqlRowLimit, kSqlWorkLimitMs, list.get()));
}

void MivoNative::sqlCancel() {
  if (_api.mivo_sql_cancel) _api.mivo_sql_cancel();
}

void MivoNative::setLoadCancelFlag(const volatile int32_t* flag) {
  if (_api.mivo_set_load_cancel_flag) _api.mivo_set_load_cancel_flag(flag);
}

// The engine gets an address, not a value, so the flag has to stay alive until another one or null
// is set. With an engine that lacks the function this does nothing, and the work cannot be stopped
// this way.
void MivoNative::setCancelFlag(const volatile int32_t* flag) {
  if (_api.mivo_set_cancel_flag) _api.mivo_set_cancel_flag(flag);
}

namespace {
// The flag this thread's engine work is pointed at, so that a scope can give back the outer one.
thread_local const volatile int32_t* tlsEngineCancelFlag = nullptr;
}  // namespace

MivoCancelScope::MivoCancelScope(MivoNative& engine, const TaskFeedback* feedback)
    : MivoCancelScope(engine, feedback ? feedback->cancelWord() : nullptr) {}

MivoCancelScope::MivoCancelScope(MivoNative& engine, const volatile int32_t* flag) {
  // Without a flag the scope changes nothing: _engine stays unset, the destructor returns early,
  // and an outer scope's flag stays in force.
  if (!flag) return;
  _engine = &engine;
  _previous = tlsEngineCancelFlag;
  tlsEngineCancelFlag = flag;
  engine.setCancelFlag(tlsEngineCancelFlag);
}

// Scopes nest: with A outside and B inside, the engine sees A, B, A and then what was set before
// A. They must end in reverse order and on the thread that made them, as the current flag is kept
// per thread.
MivoCancelScope::~MivoCancelScope() {
  if (!_engine) return;
  tlsEngineCancelFlag = _previous;
  _engine->setCancelFlag(_previous);
}

void MivoNative::setProgressFn(MivoProgressFn progress, void* userData) {
  if (_api.mivo_set_progress_fn) _api.mivo_set_progress_fn(progress, userData);
}

int MivoNative::exportVectorStr(const QString& fc, const QString& outputPath, const QString& driver,
                                const QString& crs) {
  CStr cfc(fc);
  CStr cpath(outputPath);
  CStr cdriver(driver);
  CStr ccrs(crs);
  return _api.mivo_export_vector_str(cfc.get(), cpath.get(), cdriver.get(), ccrs.get());
}

QString MivoNative::exportLastError() {
  if (!_api.mivo_export_last_error) return {};
  char* result = _api.mivo_export_last_error();
  // Null means there is no message here, so it must not reach _callStr, which would throw.
  return result ? _callStr(result) : QString();
}

// Nothing is answered when no plan could be had: the function is absent, the engine answered null,
// or the reply is not a JSON object. Callers have to tell this from an empty plan, which says that
// nothing is replaced, clashes or is renamed.
std::optional<ExportPlan> MivoNative::exportPlan(const QString& outputPath, const QString& driver,
                                                 const QStringList& fieldNames) {
  if (!_api.mivo_export_plan) return std::nullopt;
  Json names = Json::array();
  for (const QString& n : fieldNames) names.push_back(n.toStdString());
  CStr cpath(outputPath);
  CStr cdriver(driver);
  CStr cnames(QString::fromStdString(names.dump()));
  char* result = _api.mivo_export_plan(cpath.get(), cdriver.get(), cnames.get());
  if (!result) return std::nullopt;
  // With exceptions switched off, malformed text gives a discarded value, which the is_object test
  // below turns away.
  const Json reply = Json::parse(_callStr(result).toStdString(), nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  // A member that is missing or not text becomes an empty string, so one odd entry does not spoil
  // the plan.
  const auto textOf = [](const Json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string()
               ? QString::fromStdString(j[key].get<std::string>())
               : QString();
  };
  ExportPlan plan;
  if (reply.contains("replaces") && reply["replaces"].is_array())
    for (const Json& n : reply["replaces"])
      if (n.is_string()) plan.replaces << QString::fromStdString(n.get<std::string>());
  if (reply.contains("clashes") && reply["clashes"].is_array())
    for (const Json& c : reply["clashes"])
      plan.clashes << ExportPlan::Clash{textOf(c, "file"), textOf(c, "data_set")};
  if (reply.contains("renamed_fields") && reply["renamed_fields"].is_array())
    for (const Json& r : reply["renamed_fields"])
      plan.renamedFields << ExportPlan::RenamedField{textOf(r, "name"), textOf(r, "written")};
  return plan;
}

bool MivoNative::recoverExports(const QString& folder) {
  // Gives the same false as a failed recovery; the engine's own sign of success is 0.
  if (!_api.mivo_recover_exports) return false;
  CStr cfolder(folder);
  return _api.mivo_recover_exports(cfolder.get()) == 0;
}

int MivoNative::exportVectorLayer(const VectorExportLayer& layer, const QString& outputPath,
                                  const QString& driver, const QString& crs,
                                  TaskFeedback* feedback) {
  const qsizetype features = std::max<qsizetype>(layer.featureRingOffsets.size() - 1, 0);
  const qsizetype fields = layer.fieldNames.size();
  if (layer.featureRingOffsets.isEmpty()) throw MivoError(QStringLiteral("几何数组长度不一致"));
  // An empty list of holes or source ids means the layer has none and goes to the engine as null.
  // A filled one is read by position, so any other length is refused.
  if (!layer.ringHoles.isEmpty() && layer.ringHoles.size() != layer.ringCounts.size())
    throw MivoError(QStringLiteral("几何数组长度不一致"));
  if (!layer.sourceFids.isEmpty() && layer.sourceFids.size() != features)
    throw MivoError(QStringLiteral("几何数组长度不一致"));

  std::vector<QByteArray> names;
  std::vector<const char*> namePtrs;
  names.reserve(size_t(fields));
  for (const QString& n : layer.fieldNames) names.push_back(n.toUtf8());
  // The pointers borrow from the finished names vector, which therefore has to stay untouched
  // until the export returns.
  for (const QByteArray& n : names) namePtrs.push_back(n.constData());

  // Every value once, NUL-terminated, in one buffer; the offsets say where each one starts.
  std::string text;
  // One cell per feature and field, row by row: with 3 fields, field 1 of feature 2 is cell 2 * 3
  // + 1 = 7. UINT64_MAX marks a cell without a value; it stays for missing or null attributes and
  // for features beyond the end of the attribute list.
  std::vector<uint64_t> offsets(size_t(features) * size_t(fields), UINT64_MAX);
  for (qsizetype f = 0; f < features && f < layer.attrs.size(); ++f) {
    const AttrMap& record = layer.attrs[f];
    if (record.isEmpty()) continue;
    for (qsizetype i = 0; i < fields; ++i) {
      const auto it = record.constFind(layer.fieldNames[i]);
      if (it == record.constEnd() || it->isNull()) continue;
      // Noted before the append, so it is the position of the value's first byte. Positions are
      // kept instead of pointers because the buffer moves as it grows.
      offsets[size_t(f) * size_t(fields) + size_t(i)] = text.size();
      const QByteArray utf8 = it->toUtf8();
      text.append(utf8.constData(), size_t(utf8.size()));
      text.push_back('\0');
    }
  }

  CStr cpath(outputPath);
  CStr cdriver(driver);
  CStr ccrs(crs);
  const QByteArray source = layer.sourcePath ? layer.sourcePath->toUtf8() : QByteArray();
  MivoExportLayerC c{};
  c.xy = layer.lngLat.constData();
  c.vertex_count = uint64_t(layer.lngLat.size() / 2);
  c.ring_counts = layer.ringCounts.constData();
  c.ring_holes = layer.ringHoles.isEmpty() ? nullptr : layer.ringHoles.constData();
  c.ring_count = uint64_t(layer.ringCounts.size());
  c.feature_ring_offsets = layer.featureRingOffsets.constData();
  c.feature_count = uint64_t(features);
  c.geometry_kind = layer.geometryKind;
  c.field_count = int32_t(fields);
  c.field_names = namePtrs.data();
  c.value_text = text.data();
  c.value_text_size = text.size();
  c.value_offsets = offsets.data();
  c.null_text = "null";
  c.source_path = layer.sourcePath ? source.constData() : nullptr;
  c.source_layer = layer.sourceLayer;
  static_assert(sizeof(qint64) == sizeof(int64_t));
  c.source_fids = layer.sourceFids.isEmpty()
                      ? nullptr
                      : reinterpret_cast<const int64_t*>(layer.sourceFids.constData());
  // A lambda without captures converts to the C callback type, so the feedback has to travel as
  // the user pointer. Each report also answers whether to go on: 0 once the task is cancelled,
  // else 1.
  const MivoProgressFn progress = [](double done, void* user) -> int32_t {
    auto* fb = static_cast<TaskFeedback*>(user);
    fb->setProgress(done);
    return fb->isCancelled() ? 0 : 1;
  };
  return _api.mivo_export_vector_layer(&c, cpath.get(), cdriver.get(), ccrs.get(),
                                       feedback ? progress : nullptr, feedback);
}

// --- data-source listing and attribute reads ---------------------------------------------------

QList<LayerMeta> MivoNative::listLayers(const QString& path) {
  const QString failure = QStringLiteral("无法列出图层：") + path;
  QString text;
  {
    CStr c(path);
    char* result = _api.mivo_list_layers(c.get());
    // Tested here, although _callStr would throw too, so that the message names the path. The
    // other reads below do the same.
    if (!result) throw MivoError(failure);
    text = _callStr(result);
  }
  const Json reply = parseJson(text, failure);
  if (!reply.is_array()) throw MivoError(failure);
  QList<LayerMeta> layers;
  for (const auto& obj : reply) {
    if (!obj.is_object()) throw MivoError(failure);
    LayerMeta m;
    m.index = metaInt(obj, "index", 0, failure);
    m.name = metaText(obj, "name");
    // A missing geometry kind becomes -1, since 0 would read as a kind of its own.
    m.geom = metaInt(obj, "geom", -1, failure);
    m.count = metaInt(obj, "count", 0, failure);
    m.epsg = metaInt(obj, "epsg", 0, failure);
    m.crsName = metaText(obj, "crs_name");
    layers << m;
  }
  return layers;
}

QList<AttrMap> MivoNative::loadAttrsByFid(const QString& path, const Int64Array& fids,
                                          int layerIndex) {
  if (fids.isEmpty()) return {};
  const QString failure = QStringLiteral("属性读取失败：") + path;
  QString text;
  {
    CStr c(path);
    mivo_detail::CBuffer<int64_t> ids(fids.size());
    std::copy(fids.cbegin(), fids.cend(), ids.get());
    char* result = _api.mivo_load_attrs_by_fid_ex(c.get(), int32_t(layerIndex), ids.get(),
                                                  intptr_t(fids.size()));
    if (!result) throw MivoError(failure);
    text = _callStr(result);
  }
  const Json reply = parseJson(text, failure);
  // One object per requested id, in request order: a reply of another length cannot be paired
  // with the ids, and pairing it by position would give features the attributes of others.
  if (!reply.is_array() || reply.size() != size_t(fids.size())) throw MivoError(failure);
  QList<AttrMap> out;
  for (const auto& obj : reply) {
    if (!obj.is_object()) throw MivoError(failure);
    AttrMap m;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      m.insert(QString::fromStdString(it.key()), mivoValueText(*it));
    out << m;
  }
  return out;
}

QMap<QString, QStringList> MivoNative::loadFieldColumns(const QString& path,
                                                        const QStringList& fields, int layerIndex) {
  if (fields.isEmpty()) return {};
  const QString failure = QStringLiteral("整列字段读取失败：") + path;
  Json names = Json::array();
  for (const auto& f : fields) names.push_back(f.toStdString());
  QString text;
  {
    CStr c(path);
    CStr cnames(QString::fromStdString(names.dump()));
    char* result = _api.mivo_load_field_columns_ex(c.get(), int32_t(layerIndex), cnames.get());
    if (!result) throw MivoError(failure);
    text = _callStr(result);
  }
  const Json reply = parseJson(text, failure);
  if (!reply.is_object()) throw MivoError(failure);
  QMap<QString, QStringList> out;
  auto cols = reply.find("columns");
  // A reply without columns gives an empty map, and a column that is null an empty list under its
  // name. Any other unexpected shape fails the whole read.
  if (cols == reply.end() || cols->is_null()) return out;
  if (!cols->is_object()) throw MivoError(failure);
  for (auto it = cols->begin(); it != cols->end(); ++it) {
    if (it->is_null()) {
      out.insert(QString::fromStdString(it.key()), {});
      continue;
    }
    if (!it->is_array()) throw MivoError(failure);
    QStringList values;
    values.reserve(qsizetype(it->size()));
    // A null cell becomes a null string, not the word null that loadAttrsByFid gives, so it stays
    // distinct from a cell whose text is null.
    for (const auto& v : *it) values << (v.is_null() ? QString() : mivoValueText(v));
    out.insert(QString::fromStdString(it.key()), values);
  }
  return out;
}

// --- rasters and DEMs --------------------------------------------------------------------------

Json MivoNative::rasterInfo(const QString& path) {
  const QString failure = QStringLiteral("无法读取栅格元数据：") + path;
  QString text;
  {
    CStr c(path);
    char* result = _api.mivo_get_raster_info(c.get());
    if (!result) throw MivoError(failure);
    text = _callStr(result);
  }
  Json info = parseJson(text, failure);
  if (!info.is_object()) throw MivoError(failure);
  return info;
}

// Settles the raster's place before opening it: the transform status has to be ok and four numeric
// bounds must be there. The pixels are then read at no more than 1024 a side.
RasterPreview MivoNative::loadRasterPreview(const QString& path) {
  CStr c(path);
  QString text;
  {
    char* result = _api.mivo_get_raster_info(c.get());
    if (!result) throw MivoError(QStringLiteral("无法读取栅格元数据: ") + path);
    text = _callStr(result);
  }
  const Json info = parseJson(text, QStringLiteral("无法读取栅格元数据: ") + path);
  QString status;
  Json bounds;
  if (info.is_object()) {
    auto st = info.find("transform_status");
    if (st != info.end() && !st->is_null()) status = mivoValueText(*st);
    // The render bounds come first; the plain bounds serve only when those are missing or null.
    auto rb = info.find("render_bounds_wgs84");
    if (rb != info.end() && !rb->is_null()) {
      bounds = *rb;
    } else if (auto b = info.find("bounds_wgs84"); b != info.end()) {
      bounds = *b;
    }
  }
  const QString placeFailure =
      QStringLiteral("栅格无法可靠定位到 WGS84(transform_status=") + status + u')';
  if (status != QLatin1String("ok") || !bounds.is_array() || bounds.size() != 4)
    throw MivoError(placeFailure);
  RasterPreview preview;
  for (const auto& v : bounds) {
    if (!v.is_number()) throw MivoError(placeFailure);
    preview.bounds << v.get<double>();
  }

  void* raster = _api.mivo_open(c.get());
  if (!raster) throw MivoError(QStringLiteral("无法打开栅格: ") + path);
  // Closes the raster on every way out, as the size test and the read below may both throw.
  struct Closer {
    void* r;
    void (*close)(void*);
    ~Closer() { close(r); }
  } closer{raster, _api.mivo_close};

  int w = _api.mivo_get_width(raster);
  int h = _api.mivo_get_height(raster);
  if (w <= 0 || h <= 0) throw MivoError(QStringLiteral("栅格尺寸非法"));
  // Both sides shrink by one factor: 4000 x 2000 has the scale 0.256 and becomes 1024 x 512, while
  // 5000 x 1 would round to a height of 0 and is raised to 1. Smaller rasters keep their size.
  if (w > 1024 || h > 1024) {
    const double scale = 1024.0 / double(std::max(w, h));
    // A very thin raster keeps at least one pixel across.
    w = std::max(1, int(std::lround(w * scale)));
    h = std::max(1, int(std::lround(h * scale)));
  }
  const qsizetype bytes = qsizetype(w) * h * 4;
  mivo_detail::CBuffer<uint8_t> buf(bytes);
  if (_api.mivo_read_rgba_resample(raster, buf.get(), int32_t(w), int32_t(h)) != 0)
    throw MivoError(QStringLiteral("读取栅格 RGBA 失败"));
  preview.rgba = QByteArray(reinterpret_cast<const char*>(buf.get()), bytes);
  preview.width = w;
  preview.height = h;
  return preview;
}

// The handle is the caller's to pass to rasterClose once; nothing here closes it later.
RasterHandle MivoNative::rasterOpen(const QString& path) {
  CStr c(path);
  void* raster = _api.mivo_open(c.get());
  if (!raster) throw MivoError(QStringLiteral("无法打开栅格: ") + path);
  return raster;
}

void MivoNative::rasterClose(RasterHandle raster) { _api.mivo_close(raster); }
int MivoNative::rasterWidth(RasterHandle raster) { return _api.mivo_get_width(raster); }
int MivoNative::rasterHeight(RasterHandle raster) { return _api.mivo_get_height(raster); }
int MivoNative::rasterOverviewCount(RasterHandle raster) {
  return _api.mivo_raster_overview_count(raster);
}

namespace {
QString windowText(int sx, int sy, int sw, int sh, int ow, int oh) {
  return QStringLiteral("(%1,%2,%3,%4)→(%5,%6)").arg(sx).arg(sy).arg(sw).arg(sh).arg(ow).arg(oh);
}
}  // namespace

QByteArray MivoNative::readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                                      int oh) {
  // Widened to qsizetype before multiplying, so a large window does not overflow int. Negative
  // sizes count as 0 for the buffer, while the engine still receives them as given. A window of
  // 256 x 256 needs 262,144 bytes.
  const qsizetype bytes = qsizetype(std::max(ow, 0)) * std::max(oh, 0) * 4;
  mivo_detail::CBuffer<uint8_t> buf(bytes);
  if (_api.mivo_read_rgba_window(raster, sx, sy, sw, sh, ow, oh, buf.get()) != 0)
    throw MivoError(QStringLiteral("窗口读取失败: ") + windowText(sx, sy, sw, sh, ow, oh));
  return QByteArray(reinterpret_cast<const char*>(buf.get()), bytes);
}

Float64Array MivoNative::readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                                     int oh) {
  const qsizetype count = qsizetype(std::max(ow, 0)) * std::max(oh, 0);
  mivo_detail::CBuffer<double> buf(count);
  // Reads band 1. No-data cells come back as the values they hold; bandNodata says which value
  // marks them.
  if (_api.mivo_read_band_f64(raster, 1, sx, sy, sw, sh, ow, oh, buf.get()) != 0)
    throw MivoError(QStringLiteral("波段窗口读取失败: ") + windowText(sx, sy, sw, sh, ow, oh));
  return Float64Array(buf.get(), buf.get() + count);
}

std::optional<double> MivoNative::bandNodata(RasterHandle raster) {
  mivo_detail::CBuffer<int32_t> flag(1);
  mivo_detail::CBuffer<double> value(1);
  *flag.get() = 0;
  *value.get() = 0;
  // A failed call and a band without a no-data value both give nothing, so callers cannot tell
  // them apart.
  if (_api.mivo_get_band_nodata(raster, 1, flag.get(), value.get()) != 0 || *flag.get() == 0)
    return std::nullopt;
  return *value.get();
}

int MivoNative::rasterBuildOverviews(const QString& path) {
  CStr c(path);
  return _api.mivo_raster_build_overviews(c.get(), nullptr, nullptr);
}

int MivoNative::rasterLastPercent() { return _api.mivo_raster_last_percent(); }

int MivoNative::demHillshade(const QString& input, const QString& output) {
  CStr in(input);
  CStr out(output);
  return _api.mivo_dem_hillshade(in.get(), out.get(), 1.0, 315.0, 45.0);
}

int MivoNative::demProcess(const QString& input, const QString& output, const QString& mode) {
  CStr in(input);
  CStr out(output);
  CStr m(mode);
  return _api.mivo_dem_process(in.get(), out.get(), m.get(), 1.0, 315.0, 45.0, nullptr);
}

int MivoNative::demContour(const QString& input, const QString& output, double base,
                           double interval) {
  CStr in(input);
  CStr out(output);
  CStr attr(QStringLiteral("ELEV"));
  // The engine takes the interval before the base, the reverse of this method's parameters. Both
  // are doubles, so a swap would compile.
  return _api.mivo_dem_contour(in.get(), out.get(), interval, base, attr.get());
}

// --- topology checks and repairs ---------------------------------------------------------------

QString MivoNative::detectGapsF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                  const Uint32Array& featureRingOffsets, double toleranceDeg) {
  // _callBinary calls a function of five arguments; the lambda adds the tolerance as the sixth.
  // detectOverlapsF64 and detectKinksF64 need no extra value and pass the engine's function as it
  // is.
  return _callBinary(
      xy, ringCounts, featureRingOffsets,
      [&](const double* x, const uint32_t* rc, const uint32_t* fo, uint32_t fc, uint32_t rn) {
        return _api.mivo_detect_gaps_f64(x, rc, fo, fc, rn, toleranceDeg);
      });
}

QString MivoNative::detectOverlapsF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                      const Uint32Array& featureRingOffsets) {
  return _callBinary(xy, ringCounts, featureRingOffsets, _api.mivo_detect_overlaps_f64);
}

QString MivoNative::detectSpikesF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                    const Uint32Array& featureRingOffsets, double angleDeg,
                                    double minLengthM) {
  return _callBinary(
      xy, ringCounts, featureRingOffsets,
      [&](const double* x, const uint32_t* rc, const uint32_t* fo, uint32_t fc, uint32_t rn) {
        return _api.mivo_detect_spikes_f64(x, rc, fo, fc, rn, angleDeg, minLengthM);
      });
}

QString MivoNative::detectKinksF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets) {
  return _callBinary(xy, ringCounts, featureRingOffsets, _api.mivo_detect_kinks_f64);
}

QString MivoNative::fixGapsGeoJson(const QString& fc, const QString& optionsJson) {
  return _wkt2(_api.mivo_fix_gaps_geojson, fc, optionsJson);
}
QString MivoNative::fixSpikesGeoJson(const QString& fc, const QString& optionsJson) {
  return _wkt2(_api.mivo_fix_spikes_geojson, fc, optionsJson);
}
QString MivoNative::fixKinksGeoJson(const QString& fc, const QString& optionsJson) {
  return _wkt2(_api.mivo_fix_kinks_geojson, fc, optionsJson);
}
QString MivoNative::fixOverlapsGeoJson(const QString& fc) {
  return _wkt1(_api.mivo_fix_overlaps_geojson, fc);
}

// --- per-feature areas -------------------------------------------------------------------------

namespace {

template <typename Call>
Float64Array featureAreas(const Float64Array& xy, const Uint32Array& ringCounts,
                          const Uint32Array& featureRingOffsets, Call&& call) {
  // Arrays that do not fit together throw here, while a refusal by the engine gives an empty list,
  // so callers recognise that failure by the size of the answer.
  mivo_detail::checkFlatLayer(xy.size(), ringCounts, featureRingOffsets);
  const qsizetype features = featureRingOffsets.size() - 1;
  // The engine only reads the arrays, so it reads the caller's own: a copy of a large layer's
  // vertices cost as much as measuring them.
  Float64Array out(features);
  if (call(xy.constData(), ringCounts.constData(), featureRingOffsets.constData(),
           uint32_t(features), uint32_t(ringCounts.size()), out.data()) == 0)
    return {};
  return out;
}

}  // namespace

Float64Array MivoNative::featurePlanarAreasF64(const Float64Array& xy,
                                               const Uint32Array& ringCounts,
                                               const Uint32Array& featureRingOffsets, int epsg) {
  // An empty list stands for areas that cannot be had: no function, no EPSG, no features or no
  // rings. Testing for fewer than two offsets first matters, because the array check would throw
  // on an empty list.
  if (!_api.mivo_feature_planar_areas_f64_v1 || epsg <= 0 || featureRingOffsets.size() < 2 ||
      ringCounts.isEmpty())
    return {};
  return featureAreas(xy, ringCounts, featureRingOffsets,
                      [&](const double* x, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                          uint32_t rn, double* out) {
                        return _api.mivo_feature_planar_areas_f64_v1(x, rc, fo, fc, rn,
                                                                     int32_t(epsg), out);
                      });
}

Float64Array MivoNative::featureGeodesicAreasF64(const Float64Array& xy,
                                                 const Uint32Array& ringCounts,
                                                 const Uint32Array& featureRingOffsets) {
  // The same early answers as for planar areas, except that no EPSG is asked for.
  if (!_api.mivo_feature_geodesic_areas_f64_v1 || featureRingOffsets.size() < 2 ||
      ringCounts.isEmpty())
    return {};
  return featureAreas(xy, ringCounts, featureRingOffsets, _api.mivo_feature_geodesic_areas_f64_v1);
}

Float64Array MivoNative::_featurePlanarAreasForCompact(const Float64Array& xy,
                                                       const Uint32Array& ringCounts,
                                                       const Uint32Array& featureRingOffsets,
                                                       int featureCount, int sourceEpsg,
                                                       bool sourceIsProjected, int targetEpsg) {
  // Measures only a projected source whose coordinates were delivered in 4326, passing on the
  // source's EPSG as the system to measure in. An offset list that does not fit the feature count
  // gives an empty list, so a load is not failed over it.
  if (!_api.mivo_feature_planar_areas_f64_v1 || featureCount <= 0 || ringCounts.isEmpty() ||
      featureRingOffsets.size() != qsizetype(featureCount) + 1 || sourceEpsg <= 0 ||
      !sourceIsProjected || targetEpsg != 4326)
    return {};
  return featurePlanarAreasF64(xy, ringCounts, featureRingOffsets, sourceEpsg);
}

}  // namespace terrakit
