#include "core/file_associations.h"

namespace terrakit {

// Only the Windows variant registers anything; this build answers that it cannot.
QFuture<FileAssociationResult> FileAssociationService::registerAssociations() {
  return QtFuture::makeReadyFuture(
      FileAssociationResult{false, QStringLiteral("文件关联注册仅支持 Windows。")});
}

QFuture<FileAssociationResult> FileAssociationService::unregisterAssociations() {
  return QtFuture::makeReadyFuture(
      FileAssociationResult{false, QStringLiteral("文件关联取消仅支持 Windows。")});
}

FileAssociationService& fileAssociationService() {
  static FileAssociationService service;
  return service;
}

}  // namespace terrakit
