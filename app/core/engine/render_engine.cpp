/*
 * Drives a native rendering engine through functions looked up by name in a loaded library. create
 * obtains the engine handle, and the drawing methods check it, so after dispose they make no
 * native call. Required functions are resolved on first use and throw when missing; optional ones
 * are probed once, and their absence is reported to the caller, ignored or covered by a simpler
 * call. Geometry goes in as flat x,y float arrays with a count for each ring or part, copied to
 * native memory for the length of the call. Frames come back as a view of the engine's pixel
 * buffer or as a copy of it.
 */
#include "core/engine/render_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine/native_buffer.h"

namespace terrakit {

using engine_detail::NativeBuffer;

namespace {

constexpr float kPointSize = RenderEngine::kDefaultPointSize;
// 256 bytes: 8 by 8 pixels of four bytes each, matching the 8 and 8 that setPointSymbolAtlas
// passes to the library.
constexpr int kAtlasBytes = 8 * 8 * 4;

QString missingFunction(const char* name) {
  return QStringLiteral("渲染库缺少函数 %1").arg(QLatin1String(name));
}

}  // namespace

QString renderOutputPathText(RenderOutputPath path) {
  switch (path) {
    case RenderOutputPath::rgbaReadback:
      return QStringLiteral("RenderOutputPath.rgbaReadback");
    case RenderOutputPath::unavailable:
      return QStringLiteral("RenderOutputPath.unavailable");
  }
  // A value not handled above gives a null string.
  return {};
}

RenderOutputPath renderOutputPathFor(RenderEngineCapabilities capabilities) {
  return capabilities.hasReadback() ? RenderOutputPath::rgbaReadback
                                    : RenderOutputPath::unavailable;
}

// --- creation and lifetime
// ------------------------------------------------------------------------

RenderEngineCapabilities RenderEngine::_queryCapabilities(RenderLibrary& library) {
  // The query is optional: a library without it is taken to have the legacy capabilities instead
  // of being refused.
  auto fn = reinterpret_cast<decltype(&::mivor_capabilities)>(library.lookup("mivor_capabilities"));
  if (!fn) return {RenderEngineCapabilities::legacy};
  return {fn()};
}

std::unique_ptr<RenderEngine> RenderEngine::create(int width, int height) {
  return create(RenderLibrary::open(), width, height);
}

std::unique_ptr<RenderEngine> RenderEngine::create(std::shared_ptr<RenderLibrary> library,
                                                   int width, int height) {
  // Read while `library` still holds the pointer; it is moved into the engine at the end.
  const RenderEngineCapabilities caps = _queryCapabilities(*library);
  auto fn =
      reinterpret_cast<decltype(&::mivor_engine_create)>(library->lookup("mivor_engine_create"));
  if (!fn) throw RenderEngineError(missingFunction("mivor_engine_create"));
  // A negative size is passed as 0, since casting -5 directly would ask for 4294967291 pixels. The
  // engine object keeps the size as it was given.
  void* handle = fn(quint32(std::max(width, 0)), quint32(std::max(height, 0)));
  // Null means the library declined to make an engine; a library lacking the function throws above
  // instead, so callers have two failures to handle.
  if (!handle) return nullptr;
  return std::unique_ptr<RenderEngine>(
      new RenderEngine(std::move(library), handle, caps, width, height));
}

RenderEngine::RenderEngine(std::shared_ptr<RenderLibrary> library, void* handle,
                           RenderEngineCapabilities capabilities, int width, int height)
    : _library(std::move(library)),
      _handle(handle),
      _capabilities(capabilities),
      _width(width),
      _height(height) {}

// dispose can throw, and an exception leaving a destructor would end the process, so it stops
// here.
RenderEngine::~RenderEngine() {
  try {
    dispose();
  } catch (...) {
    // A library without mivor_engine_destroy: the engine is left to the process end.
  }
}

// The handle is cleared before the native destroy call, so a second dispose, or the destructor
// after an explicit one, returns at once. When the destroy function is missing, the throw comes
// first and the handle is kept.
void RenderEngine::dispose() {
  if (!_handle) return;
  auto fn =
      reinterpret_cast<decltype(&::mivor_engine_destroy)>(_library->lookup("mivor_engine_destroy"));
  if (!fn) throw RenderEngineError(missingFunction("mivor_engine_destroy"));
  void* handle = _handle;
  _handle = nullptr;
  fn(handle);
}

// Null once the engine has been disposed.
void* RenderEngine::live() const { return _handle; }

// Returns the function cached in `slot`, looking it up on the first call. Only a success is
// cached: a missing function is looked up again, and throws again, at each later call.
template <typename Fn>
Fn RenderEngine::required(Fn& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<Fn>(_library->lookup(name));
  if (!slot) throw RenderEngineError(missingFunction(name));
  return slot;
}

// --- view and frames
// ------------------------------------------------------------------------------

void RenderEngine::resize(int width, int height) {
  // Both values are compared as given, before clamping, and an unchanged size costs no native
  // call.
  if (!_handle || (width == _width && height == _height)) return;
  _width = width;
  _height = height;
  required(_resize, "mivor_engine_resize")(_handle, quint32(std::max(width, 0)),
                                           quint32(std::max(height, 0)));
}

void RenderEngine::setView(double centerX, double centerY, double scale, double rotation) {
  if (!_handle) return;
  // The centre stays in double while scale and rotation are narrowed. In float, a centre of
  // 12345678.5 would become 12345678, which would shift the view by half a unit.
  required(_setView, "mivor_engine_set_view")(_handle, centerX, centerY, float(scale),
                                              float(rotation));
}

void RenderEngine::setPixelRatio(double ratio) {
  if (!_handle) return;
  // The flag is kept apart from the pointer so that an absent function is looked up once, not at
  // every call. Without it the ratio is silently ignored.
  if (!_ratioProbed) {
    _ratioProbed = true;
    _setPixelRatio = reinterpret_cast<decltype(_setPixelRatio)>(
        _library->lookup("mivor_engine_set_pixel_ratio"));
  }
  if (_setPixelRatio) _setPixelRatio(_handle, float(ratio));
}

// Renders, then returns a span straight over the library's buffer without copying. The result is
// empty after dispose, without readback support, when the render status is not 0, or when the
// buffer is null or has no bytes.
std::optional<std::span<const uchar>> RenderEngine::renderFrame() {
  if (!_handle || !_capabilities.hasReadback()) return std::nullopt;
  if (required(_render, "mivor_engine_render")(_handle) != 0) return std::nullopt;
  const uchar* ptr = required(_bufPtr, "mivor_engine_buffer_ptr")(_handle);
  const intptr_t len = required(_bufLen, "mivor_engine_buffer_len")(_handle);
  // The length is signed, so it is checked before the cast: -1 as size_t would describe a span
  // over nearly the whole address space.
  if (!ptr || len <= 0 || len > intptr_t(std::numeric_limits<qsizetype>::max()))
    return std::nullopt;
  return std::span<const uchar>(ptr, size_t(len));
}

// The array refers to the engine's buffer and does not own it, so it must not be used after that
// buffer is changed or released. Use renderToBytes for bytes that have to last.
QByteArray RenderEngine::renderView() {
  const auto frame = renderFrame();
  if (!frame) return {};
  return QByteArray::fromRawData(reinterpret_cast<const char*>(frame->data()),
                                 qsizetype(frame->size()));
}

// Makes a deep copy, so the result stays valid through later frames and after dispose.
QByteArray RenderEngine::renderToBytes() {
  const auto frame = renderFrame();
  if (!frame) return {};
  return QByteArray(reinterpret_cast<const char*>(frame->data()), qsizetype(frame->size()));
}

bool RenderEngine::isSoftware() {
  if (!_handle) return false;
  return required(_isSoftware, "mivor_engine_is_software")(_handle) != 0;
}

// Gives false after dispose and also when the library lacks the function, so false does not prove
// that the library can report pending work.
bool RenderEngine::feedPending() {
  if (!_pendingProbed) {
    _pendingProbed = true;
    _feedPending =
        reinterpret_cast<decltype(_feedPending)>(_library->lookup("mivor_engine_feed_pending"));
  }
  return _handle && _feedPending && _feedPending(_handle) != 0;
}

// --- line style
// -----------------------------------------------------------------------------------

RenderEngine::LineStyle RenderEngine::lineStyle(double width,
                                                const std::optional<QList<double>>& dashPattern) {
  LineStyle s;
  // NaN is replaced first because its comparisons are all false and clamp would not catch it.
  // Otherwise 0 becomes 0.5 and 100 becomes 64.
  s.width = float(std::isnan(width) ? 1.0 : std::clamp(width, 0.5, 64.0));
  if (dashPattern && !dashPattern->isEmpty()) {
    QList<double> values;
    // Unusable entries are dropped before the pattern is read, which can shift the pairs: {6, 0,
    // 3} becomes 6 on and 3 off. A single length serves for both, so {4} is 4 on and 4 off, and
    // entries after the second are ignored.
    for (double v : *dashPattern)
      if (std::isfinite(v) && v > 0) values.append(v);
    if (values.size() == 1) {
      s.dashOn = s.dashOff = float(values[0]);
    } else if (values.size() >= 2) {
      s.dashOn = float(values[0]);
      s.dashOff = float(values[1]);
    }
  }
  // Plain lines go through a native call that takes no width, so a width within 0.01 of 1 counts
  // as plain: 1.005 without dashes is unstyled, 1.5 is styled.
  s.styled = std::abs(double(s.width) - 1.0) > 0.01 || (s.dashOn > 0 && s.dashOff > 0);
  return s;
}

// --- whole-engine buffer
// --------------------------------------------------------------------------

namespace {

// The flat arrays of a polygon or line call, copied for the native call.
struct NativeParts {
  NativeBuffer<float> xy;
  NativeBuffer<quint32> counts;
  // Counts x,y pairs, not floats: 10 floats make 5 points, and an odd last float is left out.
  intptr_t pointCount;
};

NativeParts copyParts(std::span<const float> xy, std::span<const quint32> counts) {
  return {NativeBuffer<float>::copyOf(xy), NativeBuffer<quint32>::copyOf(counts),
          intptr_t(xy.size() / 2)};
}

// One hole flag per ring. More flags than rings is the caller's error; fewer would let the
// library read past the copy, so the missing ones are passed as outer rings.
NativeBuffer<quint32> copyHoleFlags(std::span<const quint32> holes, size_t ringCount) {
  if (holes.size() > ringCount)
    throw RenderEngineError(
        QStringLiteral("环的洞标记数量（%1）多于环的数量（%2）").arg(holes.size()).arg(ringCount));
  // With three rings and the flags {0, 1} the copy holds {0, 1, 0}, as copyOf fills the rest with
  // zeros.
  return NativeBuffer<quint32>::copyOf(holes, ringCount);
}

// True when there is no ring or part, or not even one x,y pair. Callers test this before copying,
// so empty input never reaches the library.
bool tooLittle(std::span<const float> xy, std::span<const quint32> counts) {
  return counts.empty() || xy.size() < 2;
}

}  // namespace

void RenderEngine::clear() {
  if (!_handle) return;
  required(_clear, "mivor_engine_clear")(_handle);
}

void RenderEngine::addPolygons(std::span<const float> xy, std::span<const quint32> ringCounts,
                               std::span<const quint32> ringHoleFlags, quint32 fill,
                               quint32 stroke) {
  if (!_handle || tooLittle(xy, ringCounts)) return;
  // Resolved before the copies are made, so a missing function throws without allocating anything.
  auto fn = required(_addPolygons, "mivor_engine_add_polygons");
  // Both copies are freed when this method returns, so the pointers passed below are good only for
  // the duration of the native call.
  const NativeParts p = copyParts(xy, ringCounts);
  const auto holes = copyHoleFlags(ringHoleFlags, ringCounts.size());
  fn(_handle, p.xy.get(), p.pointCount, p.counts.get(), holes.get(), intptr_t(ringCounts.size()),
     fill, stroke);
}

void RenderEngine::addLines(std::span<const float> xy, std::span<const quint32> partCounts,
                            quint32 color, double width,
                            const std::optional<QList<double>>& dashPattern) {
  if (!_handle || tooLittle(xy, partCounts)) return;
  const LineStyle style = lineStyle(width, dashPattern);
  const NativeParts p = copyParts(xy, partCounts);
  const intptr_t parts = intptr_t(partCounts.size());
  if (style.styled) {
    // Without the styled function the line is still drawn by the plain call below, losing its
    // width and dashes.
    if (StyledLinesFn styled = _addStyledLinesFn()) {
      styled(_handle, p.xy.get(), p.pointCount, p.counts.get(), parts, color, style.width,
             style.dashOn, style.dashOff);
      return;
    }
  }
  required(_addLines, "mivor_engine_add_lines")(_handle, p.xy.get(), p.pointCount, p.counts.get(),
                                                parts, color);
}

void RenderEngine::addPoints(std::span<const float> xy, quint32 color, float size) {
  // Needs at least one x,y pair.
  if (!_handle || xy.size() < 2) return;
  auto fn = required(_addPoints, "mivor_engine_add_points");
  const auto native = NativeBuffer<float>::copyOf(xy);
  fn(_handle, native.get(), intptr_t(xy.size() / 2), color, size);
}

// --- optional groups
// ------------------------------------------------------------------------------

bool RenderEngine::supportsStyledLines() { return _addStyledLinesFn() != nullptr; }

// Probes once and remembers a failure too, so a null result is final for this engine.
RenderEngine::StyledLinesFn RenderEngine::_addStyledLinesFn() {
  if (!_styledProbed) {
    _styledProbed = true;
    _addStyledLines =
        reinterpret_cast<StyledLinesFn>(_library->lookup("mivor_engine_add_styled_lines"));
  }
  return _addStyledLines;
}

void RenderEngine::ensureLayerApi() {
  if (_layerProbed) return;
  _layerProbed = true;
  const auto bind = [this](auto& slot, const char* name) {
    // `slot` is a reference, so decltype names a reference type; it has to be stripped to get the
    // function pointer type for the cast.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(_library->lookup(name));
    return slot != nullptr;
  };
  // Every member is looked up; one absent member disables the whole group.
  bool all = true;
  all &= bind(_clearLayer, "mivor_engine_clear_layer");
  all &= bind(_removeLayer, "mivor_engine_remove_layer");
  all &= bind(_setLayerVisible, "mivor_engine_set_layer_visible");
  all &= bind(_setLayerOrder, "mivor_engine_set_layer_order");
  all &= bind(_addPolygonsToLayer, "mivor_engine_add_polygons_to_layer");
  all &= bind(_addLinesToLayer, "mivor_engine_add_lines_to_layer");
  // Styled lines belong to the required group here, so addLinesToLayer needs no fallback to plain
  // lines, unlike addLines.
  all &= bind(_addStyledLinesToLayer, "mivor_engine_add_styled_lines_to_layer");
  all &= bind(_addPointsToLayer, "mivor_engine_add_points_to_layer");
  _layerSupported = all;
  // Clears whatever was bound, so a partly supported group leaves no usable pointer behind and the
  // layer methods only have to ask supportsLayerBuffers.
  if (!all) {
    _clearLayer = nullptr;
    _removeLayer = nullptr;
    _setLayerVisible = nullptr;
    _setLayerOrder = nullptr;
    _addPolygonsToLayer = nullptr;
    _addLinesToLayer = nullptr;
    _addStyledLinesToLayer = nullptr;
    _addPointsToLayer = nullptr;
  }
}

// The atlas and the symbol points are useful only together, so one missing function disables both.
// This probe is independent of the layer group's.
void RenderEngine::ensureSymbolApi() {
  if (_symbolProbed) return;
  _symbolProbed = true;
  _setAtlas = reinterpret_cast<decltype(_setAtlas)>(
      _library->lookup("mivor_engine_set_point_symbol_atlas"));
  _addSymbolPoints = reinterpret_cast<decltype(_addSymbolPoints)>(
      _library->lookup("mivor_engine_add_symbol_points_to_layer"));
  _symbolSupported = _setAtlas && _addSymbolPoints;
  if (!_symbolSupported) {
    _setAtlas = nullptr;
    _addSymbolPoints = nullptr;
  }
}

bool RenderEngine::supportsLayerBuffers() {
  ensureLayerApi();
  return _layerSupported;
}

bool RenderEngine::supportsPointSymbols() {
  ensureSymbolApi();
  return _symbolSupported;
}

// --- layer buffers
// --------------------------------------------------------------------------------

void RenderEngine::clearLayer(quint64 layerId) {
  // The support check comes first because it also binds the pointer; without support the call does
  // nothing. removeLayer and setLayerVisible work the same way.
  if (supportsLayerBuffers() && _handle) _clearLayer(_handle, layerId);
}

void RenderEngine::removeLayer(quint64 layerId) {
  if (supportsLayerBuffers() && _handle) _removeLayer(_handle, layerId);
}

void RenderEngine::setLayerVisible(quint64 layerId, bool visible) {
  if (supportsLayerBuffers() && _handle) _setLayerVisible(_handle, layerId, visible ? 1 : 0);
}

// False means only that the library lacks the layer functions. A disposed engine gives true
// although nothing is sent, so callers can take false as the sign to use another way of drawing.
// The layer add methods follow the same rule.
bool RenderEngine::setLayerOrder(std::span<const quint64> layerIds) {
  if (!supportsLayerBuffers()) return false;
  if (!_handle) return true;
  // quint64 and uint64_t can be distinct types, as on 64-bit Linux, where copyOf converts value by
  // value. An empty list still yields a non-null pointer, with a count of 0.
  const auto ids = NativeBuffer<uint64_t>::copyOf(layerIds);
  _setLayerOrder(_handle, ids.get(), intptr_t(layerIds.size()));
  return true;
}

bool RenderEngine::addPolygonsToLayer(quint64 layerId, std::span<const float> xy,
                                      std::span<const quint32> ringCounts,
                                      std::span<const quint32> ringHoleFlags, quint32 fill,
                                      quint32 stroke) {
  if (!supportsLayerBuffers()) return false;
  if (!_handle || tooLittle(xy, ringCounts)) return true;
  const NativeParts p = copyParts(xy, ringCounts);
  // Throws when there are more flags than rings, so this method can fail by exception as well as
  // by returning false.
  const auto holes = copyHoleFlags(ringHoleFlags, ringCounts.size());
  _addPolygonsToLayer(_handle, layerId, p.xy.get(), p.pointCount, p.counts.get(), holes.get(),
                      intptr_t(ringCounts.size()), fill, stroke);
  return true;
}

bool RenderEngine::addLinesToLayer(quint64 layerId, std::span<const float> xy,
                                   std::span<const quint32> partCounts, quint32 color, double width,
                                   const std::optional<QList<double>>& dashPattern) {
  if (!supportsLayerBuffers()) return false;
  if (!_handle || tooLittle(xy, partCounts)) return true;
  const LineStyle style = lineStyle(width, dashPattern);
  const NativeParts p = copyParts(xy, partCounts);
  const intptr_t parts = intptr_t(partCounts.size());
  // Both pointers are non-null here, as the support check at the top covers the whole group.
  if (style.styled)
    _addStyledLinesToLayer(_handle, layerId, p.xy.get(), p.pointCount, p.counts.get(), parts, color,
                           style.width, style.dashOn, style.dashOff);
  else
    _addLinesToLayer(_handle, layerId, p.xy.get(), p.pointCount, p.counts.get(), parts, color);
  return true;
}

bool RenderEngine::addPointsToLayer(quint64 layerId, std::span<const float> xy, quint32 color,
                                    float size) {
  if (!supportsLayerBuffers()) return false;
  // Having nothing to draw still counts as handled, so the caller does not fall back to another
  // method.
  if (!_handle || xy.size() < 2) return true;
  const auto native = NativeBuffer<float>::copyOf(xy);
  _addPointsToLayer(_handle, layerId, native.get(), intptr_t(xy.size() / 2), color, size);
  return true;
}

// --- point symbols
// --------------------------------------------------------------------------------

bool RenderEngine::setPointSymbolAtlas(const QByteArray& rgba) {
  // Here false also covers an atlas of the wrong size and a disposed engine, unlike in the layer
  // methods. The exact size matters because the copy below reads 256 bytes whatever the array
  // holds.
  if (!supportsPointSymbols() || rgba.size() != kAtlasBytes || !_handle) return false;
  const auto native = NativeBuffer<uchar>::copyOf(std::span<const uchar>(
      reinterpret_cast<const uchar*>(rgba.constData()), size_t(kAtlasBytes)));
  // The library answers nonzero when it accepts the atlas.
  return _setAtlas(_handle, native.get(), 8, 8) != 0;
}

bool RenderEngine::addSymbolPointsToLayer(quint64 layerId, std::span<const float> xy,
                                          quint32 color) {
  // Checks the symbol functions only; the layer group may be unavailable while this still draws to
  // a layer.
  if (!supportsPointSymbols()) return false;
  if (!_handle || xy.size() < 2) return true;
  const auto native = NativeBuffer<float>::copyOf(xy);
  // Symbols use the engine's default point size, as this method takes none; the clamp keeps the
  // value passed on between 1 and 256 if that default is changed.
  const float size = std::clamp(kPointSize, 1.0f, 256.0f);
  _addSymbolPoints(_handle, layerId, native.get(), intptr_t(xy.size() / 2), color, size, 0, 0, 1, 1,
                   0.5f, 0.5f);
  return true;
}

}  // namespace terrakit
