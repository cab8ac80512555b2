#pragma once
// The binding of one native 2D render engine of libmivo_render: creation, capabilities, view,
// frame read-back and disposal, and the feeding of geometry into the whole-engine buffer and the
// per-layer buffers. Required functions are bound on first use; the optional groups are probed
// once per engine and are supported only when every member is present. Every array is copied
// into native memory for the one call and released when it returns. Used on the UI thread only.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <span>

#include "core/engine/render_engine_error.h"
#include "core/engine/render_library.h"
#include "core/typed_arrays.h"
#include "mivo_render.h"

namespace terrakit {

// The capability bits of the library; only bit 0 (read-back) means anything to the system.
struct RenderEngineCapabilities {
  quint32 value = 0;
  // A library without `mivor_capabilities`: read-back only.
  static constexpr quint32 legacy = 1;
  bool hasReadback() const { return (value & 1u) != 0; }
  bool operator==(const RenderEngineCapabilities&) const = default;
};

// How a GPU frame reaches the screen.
enum class RenderOutputPath { rgbaReadback, unavailable };
QString renderOutputPathText(RenderOutputPath path);  // "RenderOutputPath.rgbaReadback", …
RenderOutputPath renderOutputPathFor(RenderEngineCapabilities capabilities);

class RenderEngine {
public:
  // A new engine of width x height pixels, or null when the library returned none. Throws
  // RenderEngineError when the library cannot be opened or lacks `mivor_engine_create`.
  static std::unique_ptr<RenderEngine> create(int width, int height);
  // The same on a given library.
  static std::unique_ptr<RenderEngine> create(std::shared_ptr<RenderLibrary> library, int width,
                                              int height);
  static QString _resolveLibPath() { return RenderLibrary::_resolveLibPath(); }
  static RenderEngineCapabilities _queryCapabilities(RenderLibrary& library);

  ~RenderEngine();  // disposes the engine if that was not done
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  RenderEngineCapabilities capabilities() const { return _capabilities; }
  RenderOutputPath outputPath() const { return renderOutputPathFor(_capabilities); }
  int width() const { return _width; }
  int height() const { return _height; }
  RenderLibrary& library() const { return *_library; }
  bool isDisposed() const { return _handle == nullptr; }

  void resize(int width, int height);
  void setView(double centerX, double centerY, double scale, double rotation = 0.0);
  void setPixelRatio(double ratio);
  // The frame as a view over the engine's own buffer, without a copy; valid until the next
  // render, resize or dispose of this engine. Null without read-back, when rendering fails or
  // the buffer is empty.
  QByteArray renderView();
  // The frame as a copy the caller owns; null in the same cases.
  QByteArray renderToBytes();
  bool isSoftware();
  bool feedPending();
  void dispose();

  // --- whole-engine buffer ----------------------------------------------------------------------
  void clear();
  void addPolygons(std::span<const float> xy, std::span<const quint32> ringCounts,
                   std::span<const quint32> ringHoleFlags, quint32 fill, quint32 stroke);
  void addLines(std::span<const float> xy, std::span<const quint32> partCounts, quint32 color,
                double width = 1.0, const std::optional<QList<double>>& dashPattern = std::nullopt);
  // Points are squares of `size` logical pixels (the default is the map's dot).
  static constexpr float kDefaultPointSize = 6.0f;
  void addPoints(std::span<const float> xy, quint32 color, float size = kDefaultPointSize);

  // --- layer buffers (false without the layer group) --------------------------------------------
  bool supportsLayerBuffers();
  void clearLayer(quint64 layerId);
  void removeLayer(quint64 layerId);
  void setLayerVisible(quint64 layerId, bool visible);
  bool setLayerOrder(std::span<const quint64> layerIds);
  bool addPolygonsToLayer(quint64 layerId, std::span<const float> xy,
                          std::span<const quint32> ringCounts,
                          std::span<const quint32> ringHoleFlags, quint32 fill, quint32 stroke);
  bool addLinesToLayer(quint64 layerId, std::span<const float> xy,
                       std::span<const quint32> partCounts, quint32 color, double width = 1.0,
                       const std::optional<QList<double>>& dashPattern = std::nullopt);
  bool addPointsToLayer(quint64 layerId, std::span<const float> xy, quint32 color,
                        float size = kDefaultPointSize);

  // --- styled lines and point symbols -----------------------------------------------------------
  bool supportsStyledLines();
  using StyledLinesFn = decltype(&::mivor_engine_add_styled_lines);
  StyledLinesFn _addStyledLinesFn();
  bool supportsPointSymbols();
  bool setPointSymbolAtlas(const QByteArray& rgba);
  bool addSymbolPointsToLayer(quint64 layerId, std::span<const float> xy, quint32 color);

  // The same operations on the layer model's QList arrays.
  void addPolygons(const Float32Array& xy, const Uint32Array& ringCounts,
                   const Uint32Array& ringHoleFlags, quint32 fill, quint32 stroke) {
    addPolygons(span(xy), span(ringCounts), span(ringHoleFlags), fill, stroke);
  }
  void addLines(const Float32Array& xy, const Uint32Array& partCounts, quint32 color,
                double width = 1.0,
                const std::optional<QList<double>>& dashPattern = std::nullopt) {
    addLines(span(xy), span(partCounts), color, width, dashPattern);
  }
  void addPoints(const Float32Array& xy, quint32 color) { addPoints(span(xy), color); }
  bool setLayerOrder(const QList<quint64>& layerIds) { return setLayerOrder(span(layerIds)); }
  bool addPolygonsToLayer(quint64 layerId, const Float32Array& xy, const Uint32Array& ringCounts,
                          const Uint32Array& ringHoleFlags, quint32 fill, quint32 stroke) {
    return addPolygonsToLayer(layerId, span(xy), span(ringCounts), span(ringHoleFlags), fill,
                              stroke);
  }
  bool addLinesToLayer(quint64 layerId, const Float32Array& xy, const Uint32Array& partCounts,
                       quint32 color, double width = 1.0,
                       const std::optional<QList<double>>& dashPattern = std::nullopt) {
    return addLinesToLayer(layerId, span(xy), span(partCounts), color, width, dashPattern);
  }
  bool addPointsToLayer(quint64 layerId, const Float32Array& xy, quint32 color) {
    return addPointsToLayer(layerId, span(xy), color);
  }
  bool addSymbolPointsToLayer(quint64 layerId, const Float32Array& xy, quint32 color) {
    return addSymbolPointsToLayer(layerId, span(xy), color);
  }

  // The width, dash lengths and function choice for a line style (clamped width 0.5 … 64; the
  // dash from the finite values above 0: one value for both lengths, else the first two).
  struct LineStyle {
    float width = 1.0f;
    float dashOn = 0.0f;
    float dashOff = 0.0f;
    bool styled = false;
  };
  static LineStyle lineStyle(double width, const std::optional<QList<double>>& dashPattern);

private:
  RenderEngine(std::shared_ptr<RenderLibrary> library, void* handle,
               RenderEngineCapabilities capabilities, int width, int height);

  template <typename T>
  static std::span<const T> span(const QList<T>& list) {
    return {list.constData(), size_t(list.size())};
  }
  // A required function: looked up on first use, kept once found; an absent one raises.
  template <typename Fn>
  Fn required(Fn& slot, const char* name);
  // The native frame after a render; null as renderView says.
  std::optional<std::span<const uchar>> renderFrame();
  void ensureLayerApi();
  void ensureSymbolApi();
  void* live() const;

  std::shared_ptr<RenderLibrary> _library;
  void* _handle;
  RenderEngineCapabilities _capabilities;
  int _width, _height;

  // Required functions.
  decltype(&::mivor_engine_resize) _resize = nullptr;
  decltype(&::mivor_engine_set_view) _setView = nullptr;
  decltype(&::mivor_engine_clear) _clear = nullptr;
  decltype(&::mivor_engine_add_polygons) _addPolygons = nullptr;
  decltype(&::mivor_engine_add_lines) _addLines = nullptr;
  decltype(&::mivor_engine_add_points) _addPoints = nullptr;
  decltype(&::mivor_engine_render) _render = nullptr;
  decltype(&::mivor_engine_buffer_ptr) _bufPtr = nullptr;
  decltype(&::mivor_engine_buffer_len) _bufLen = nullptr;
  decltype(&::mivor_engine_is_software) _isSoftware = nullptr;

  // Optional: styled lines.
  bool _styledProbed = false;
  StyledLinesFn _addStyledLines = nullptr;
  // Optional group: layer buffers.
  bool _layerProbed = false, _layerSupported = false;
  decltype(&::mivor_engine_clear_layer) _clearLayer = nullptr;
  decltype(&::mivor_engine_remove_layer) _removeLayer = nullptr;
  decltype(&::mivor_engine_set_layer_visible) _setLayerVisible = nullptr;
  decltype(&::mivor_engine_set_layer_order) _setLayerOrder = nullptr;
  decltype(&::mivor_engine_add_polygons_to_layer) _addPolygonsToLayer = nullptr;
  decltype(&::mivor_engine_add_lines_to_layer) _addLinesToLayer = nullptr;
  decltype(&::mivor_engine_add_styled_lines_to_layer) _addStyledLinesToLayer = nullptr;
  decltype(&::mivor_engine_add_points_to_layer) _addPointsToLayer = nullptr;
  // Optional group: point symbols.
  bool _symbolProbed = false, _symbolSupported = false;
  decltype(&::mivor_engine_set_point_symbol_atlas) _setAtlas = nullptr;
  decltype(&::mivor_engine_add_symbol_points_to_layer) _addSymbolPoints = nullptr;
  // Optional singles.
  bool _pendingProbed = false;
  decltype(&::mivor_engine_feed_pending) _feedPending = nullptr;
  bool _ratioProbed = false;
  decltype(&::mivor_engine_set_pixel_ratio) _setPixelRatio = nullptr;
};

}  // namespace terrakit
