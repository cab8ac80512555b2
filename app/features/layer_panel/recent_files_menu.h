#pragma once
// The recent-files menu: the data sets opened lately, newest first, each with its kind, path
// and time; a choice reopens the file through the map's path loader, or clears the list.
#include "features/layers/recent_layers_store.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;

namespace terrakit {

// What a chosen item stands for.
struct RecentFilesMenuSelection {
  bool clear = false;
  std::optional<RecentFileEntry> entry;
};

// One item of the menu (or a divider).
struct RecentFilesMenuEntry {
  bool divider = false;
  QString key;  // object name of the item, when it has one
  bool enabled = true;
  int height = 48;
  QString text;                         // the plain items' text
  std::optional<RecentFileEntry> file;  // a file item shows this row
  std::optional<RecentFilesMenuSelection> value;
};

QList<RecentFilesMenuEntry> recentFilesMenuEntries(const QList<RecentFileEntry>& entries);

// "09:05" for a time of today, "3/7 14:30" for any other day (local time; no year).
QString formatRecentFileTime(const QDateTime& time,
                             const QDateTime& now = QDateTime::currentDateTime());
QString recentTwoDigits(int value);
// "矢量", "影像" or "瓦片".
QString recentFileKindLabel(RecentLayerKind kind);

// The content of one file item: kind icon, name and kind, path, time; grey when missing.
class RecentFileMenuRow : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 360;
  static constexpr QRgb kMissingGrey = 0xFF98A2B3;

  explicit RecentFileMenuRow(const RecentFileEntry& entry, QWidget* parent = nullptr);

  const RecentFileEntry& entry() const { return _entry; }
  QString nameText() const;
  QString kindText() const;
  QString pathText() const;
  QString timeText() const;

private:
  RecentFileEntry _entry;
  QLabel* _name = nullptr;
  QLabel* _kind = nullptr;
  QLabel* _path = nullptr;
  QLabel* _time = nullptr;
};

// A popup menu of the entries; each action carries its index into `entries` as data.
QMenu* buildRecentFilesMenu(const QList<RecentFilesMenuEntry>& entries, QWidget* parent);

class MapViewState;

// The recently opened files as a menu under `anchor`; a choice reopens or clears.
QFuture<void> showRecentFiles(MapViewState& map, QWidget* anchor);

}  // namespace terrakit
