// MBTiles files opened as tile entries of the layer list.
#include "features/map/map_view_state.h"

namespace terrakit {

QFuture<void> MapViewState::_loadMbtilesPath(const QString& path) {
  // Stand-in until the MBTiles reader arrives: the file is refused with a clear message.
  setState([&] {
    _errorText = QStringLiteral("暂不支持加载 MBTiles 文件：") + _fileNameFromPath(path);
  });
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
