#pragma once
// Work that would be lost on exit: new layers never exported, applied edits not exported,
// layers whose data live only in the run's temporary folder, an open edit session.
#include <QFuture>
#include <QString>
#include <QStringList>

namespace terrakit {

// No value equality: every published record counts as a change.
struct UnsavedWorkState {
  int newLayerCount = 0;
  int editedLayerCount = 0;
  bool editSessionOpen = false;
  // The names of the layers counted above, in layer-list order, so the question on closing
  // says which work would be lost.
  QStringList newLayerNames;
  QStringList editedLayerNames;
  // Layers read from a file in the run's temporary folder (raster products, results written
  // there), which goes when the program ends: their names and files.
  int temporaryLayerCount = 0;
  QStringList temporaryLayerNames;
  QStringList temporaryFiles;

  bool hasUnsavedWork() const {
    return newLayerCount > 0 || editedLayerCount > 0 || temporaryLayerCount > 0 || editSessionOpen;
  }
  QString message() const;
};

// `keep`: save the temporary layers' files to a folder the user picks.
enum class UnsavedExitAction { save, discard, cancel, keep };

// Whether `file` lies inside the folder `dir` (both resolved; false for an empty folder).
bool isInsideFolder(const QString& file, const QString& dir);

// What keeping the temporary files came to: each kept file's old path and its copy, and the
// files that could not be copied.
struct KeptTemporaryFiles {
  QList<std::pair<QString, QString>> copied;
  QStringList failed;
};

// Copies each file, with the files beside it that share its name and only add to it
// (".aux.xml", ".ovr", ...), into `folder` on a worker. An existing file is never overwritten:
// the copy takes the next free name ("name (2).tif").
QFuture<KeptTemporaryFiles> keepTemporaryFilesAsync(const QStringList& files,
                                                    const QString& folder);

struct UnsavedExitPresentation {
  QString title;
  QString message;
  QString saveLabel;
  QString discardLabel;
  QString cancelLabel;

  static UnsavedExitPresentation fromState(const UnsavedWorkState& state);
};

}  // namespace terrakit
