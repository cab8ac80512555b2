#pragma once
// Registers the workbench with the operating system as a candidate for opening GIS data
// files, and removes that registration. Registration exists only in the Windows build; every
// other platform answers at once that it is not available and touches nothing.
#include <QFuture>
#include <QString>

namespace terrakit {

struct FileAssociationResult {
  bool success = false;
  QString message;  // shown to the user for success and failure alike
};

class FileAssociationService {
public:
  virtual ~FileAssociationService() = default;
  // The operations never throw; a failure is an answer with `success` false.
  virtual QFuture<FileAssociationResult> registerAssociations();
  virtual QFuture<FileAssociationResult> unregisterAssociations();
};

// What a platform without registration answers (`registering`: to a registration, else to
// its removal).
QString fileAssociationUnavailableText(bool registering);

// The process's one service, created on first use.
FileAssociationService& fileAssociationService();

}  // namespace terrakit
