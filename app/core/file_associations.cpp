#include "core/file_associations.h"

namespace terrakit {

// Only the Windows variant registers anything; this build answers that it cannot. The macOS
// variant says where it can be done; elsewhere the answer names no other platform.
QString fileAssociationUnavailableText(bool registering) {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
  return registering ? QStringLiteral("文件关联注册仅支持 Windows。")
                     : QStringLiteral("文件关联取消仅支持 Windows。");
#else
  return registering ? QStringLiteral("当前系统不支持文件关联注册。")
                     : QStringLiteral("当前系统不支持取消文件关联。");
#endif
}

QFuture<FileAssociationResult> FileAssociationService::registerAssociations() {
  return QtFuture::makeReadyFuture(
      FileAssociationResult{false, fileAssociationUnavailableText(true)});
}

QFuture<FileAssociationResult> FileAssociationService::unregisterAssociations() {
  return QtFuture::makeReadyFuture(
      FileAssociationResult{false, fileAssociationUnavailableText(false)});
}

FileAssociationService& fileAssociationService() {
  static FileAssociationService service;
  return service;
}

}  // namespace terrakit
