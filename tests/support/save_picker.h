#pragma once
// A file picker whose save dialog answers `savePath` (none: cancelled) and keeps the titles it
// was opened with; it picks no files and no folder.
#include "core/platform/platform_services.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit::test {

class SavePicker : public FilePickerService {
public:
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& title, const QString&,
                                  const QList<FileDialogFilter>&) override {
    titles << title;
    return savePath;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }

  std::optional<QString> savePath;
  QStringList titles;
};

}  // namespace terrakit::test
