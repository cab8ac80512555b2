#pragma once
// Work that would be lost on exit: new layers never exported, applied edits not exported,
// an open edit session.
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

  bool hasUnsavedWork() const {
    return newLayerCount > 0 || editedLayerCount > 0 || editSessionOpen;
  }
  QString message() const;
};

enum class UnsavedExitAction { save, discard, cancel };

struct P2UnsavedExitPresentation {
  QString title;
  QString message;
  QString saveLabel;
  QString discardLabel;
  QString cancelLabel;

  static P2UnsavedExitPresentation fromState(const UnsavedWorkState& state);
};

}  // namespace terrakit
