#pragma once
// The screens that work on the map view's base-map list: the manager dialog (reorder, add,
// edit, delete), the form of one user-defined XYZ source and the title-bar toolbar of an
// online base map.
#include <QFuture>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/widgets/app_dialogs.h"
#include "features/basemaps/base_map_source.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace terrakit {

class MapViewState;
class AppReorderableListView;
class AppSwitch;

// The base map a name refers to: the trimmed name exactly, else the first source whose name
// contains it or is contained in it; null for a blank name or no match.
std::shared_ptr<BaseMapSource> baseMapByName(const QList<std::shared_ptr<BaseMapSource>>& list,
                                             const QString& name);

// The subtitle of a manager row: "本地 MBTiles" for a file, else the URL template with the
// installation's service keys masked.
QString baseMapManagerSubtitle(const BaseMapSource& source);

// The form's check of a submission (name and URL already trimmed): the message to show, or
// none when the source can be saved.
std::optional<QString> xyzSourceFormError(const QString& name, const QString& url);

class XyzSourceFormDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 480;

  explicit XyzSourceFormDialog(std::shared_ptr<const BaseMapSource> initial,
                               QWidget* parent = nullptr);

  // The source "保存"/"添加" produced; null before and when the form was cancelled.
  const std::shared_ptr<BaseMapSource>& result() const { return _result; }
  int maxZoom() const { return _maxZoom; }
  bool flipY() const { return _flipY; }
  // The validation message shown in red; empty while there is none.
  QString message() const;

  QLabel* titleLabel() const { return _title; }
  QLineEdit* nameField() const { return _name; }
  QPlainTextEdit* urlField() const { return _url; }
  QSlider* maxZoomSlider() const { return _maxZoomSlider; }
  QLabel* maxZoomValue() const { return _maxZoomValue; }
  AppSwitch* flipYSwitch() const { return _flipYSwitch; }
  QLabel* messageLabel() const { return _message; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* submitButton() const { return _submit; }

  // Checks the fields; closes with a new hidden, user-defined source when they pass.
  void submit();

private:
  std::shared_ptr<BaseMapSource> _result;
  int _maxZoom = 19;
  bool _flipY = false;
  QLabel* _title = nullptr;
  QLineEdit* _name = nullptr;
  QPlainTextEdit* _url = nullptr;
  QSlider* _maxZoomSlider = nullptr;
  QLabel* _maxZoomValue = nullptr;
  AppSwitch* _flipYSwitch = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _submit = nullptr;
};

// Opens the form over `context`'s window: the new source, or null when cancelled.
QFuture<std::shared_ptr<BaseMapSource>> showXyzSourceForm(
    QWidget* context, std::shared_ptr<const BaseMapSource> initial = nullptr);

// One row of the manager: grip, kind icon, name, URL template and the row's actions.
class BasemapManagerRow : public QWidget {
  Q_OBJECT
public:
  BasemapManagerRow(std::shared_ptr<BaseMapSource> source, QWidget* parent = nullptr);

  const std::shared_ptr<BaseMapSource>& source() const { return _source; }
  QWidget* grip() const { return _grip; }
  QLabel* nameLabel() const { return _name; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QPushButton* editButton() const { return _edit; }      // user-defined sources only
  QPushButton* deleteButton() const { return _delete; }  // user-defined sources only
  QLabel* builtInLabel() const { return _builtIn; }      // every other source

signals:
  void editRequested();
  void deleteRequested();

private:
  std::shared_ptr<BaseMapSource> _source;
  QWidget* _grip = nullptr;
  QLabel* _name = nullptr;
  QLabel* _subtitle = nullptr;
  QPushButton* _edit = nullptr;
  QPushButton* _delete = nullptr;
  QLabel* _builtIn = nullptr;
};

class BasemapManagerDialog : public AppDialog {
  Q_OBJECT
public:
  explicit BasemapManagerDialog(MapViewState& map, QWidget* parent = nullptr);

  QPushButton* addButton() const { return _add; }
  QPushButton* closeButton() const { return _close; }
  QLabel* emptyLabel() const { return _empty; }
  AppReorderableListView* list() const { return _list; }
  // The rows as built now, top first.
  QList<BasemapManagerRow*> rows() const;

  // The operations of the manager; each change ends with a refresh.
  void reorder(int oldIndex, int newIndex);
  QFuture<void> add();
  QFuture<void> edit(const std::shared_ptr<BaseMapSource>& source);
  QFuture<void> remove(const std::shared_ptr<BaseMapSource>& source);

private:
  void refresh(bool rerender = false);
  void rebuild();
  QWidget* buildRow(int index);

  MapViewState& _map;
  QList<std::shared_ptr<BaseMapSource>> _shown;
  QPushButton* _add = nullptr;
  QPushButton* _close = nullptr;
  QStackedWidget* _stack = nullptr;
  QLabel* _empty = nullptr;
  AppReorderableListView* _list = nullptr;
};

// The title-bar toolbar shown while an online base map is the active selection.
class OnlineSatelliteToolbar : public QWidget {
  Q_OBJECT
public:
  OnlineSatelliteToolbar(MapViewState& map, const QString& name, QWidget* parent = nullptr);

  // The source the name found; null when none.
  const std::shared_ptr<BaseMapSource>& source() const { return _source; }
  QLabel* chip() const { return _chip; }
  QPushButton* visibilityButton() const { return _visibility; }
  QPushButton* fitButton() const { return _fit; }
  QPushButton* infoButton() const { return _info; }
  QPushButton* sendToBackButton() const { return _toBack; }
  QPushButton* manageButton() const { return _manage; }

signals:
  // "信息": the tile information of the source.
  void tileInfoRequested(const std::shared_ptr<BaseMapSource>& source);

private:
  std::shared_ptr<BaseMapSource> _source;
  QLabel* _chip = nullptr;
  QPushButton* _visibility = nullptr;
  QPushButton* _fit = nullptr;
  QPushButton* _info = nullptr;
  QPushButton* _toBack = nullptr;
  QPushButton* _manage = nullptr;
};

// The base-map manager dialog over the map; completes when it closes.
QFuture<void> openBasemapManager(MapViewState& map);
// The title-bar toolbar of the base map `name` refers to (the caller owns it).
QWidget* buildOnlineSatelliteToolbarContent(MapViewState& map, const QString& name);
// Fits the view to the source's MBTiles bounds; the whole world without them.
void fitBaseMapSource(MapViewState& map, const BaseMapSource& source);
// Moves the source to the bottom of the base-map list; nothing when it is already there.
void sendBaseMapToBack(MapViewState& map, const std::shared_ptr<BaseMapSource>& source);

}  // namespace terrakit
