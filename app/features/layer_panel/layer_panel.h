#pragma once
// The layer panel: the left sidebar of the map screen. It shows the map's layer list as rows
// (top of the drawing order first) with name, state label, a line of facts, an eye switch and
// a drag handle, then the online terrain group and the base-map list. Its header opens data
// sets and makes new layers; it folds to a narrow strip, is widened by its right edge and
// scaled with Control and the wheel.
//
// The panel keeps no state of its own: everything lives in the map's hub (MapViewState) and
// every change goes through one state change there. After each state change the panel brings
// its widgets up to date, rebuilding only the sections whose content changed.
#include "features/layer_panel/layer_panel_rows.h"
#include "features/map/layer_ref.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace terrakit {

class MapViewState;
class PrintLayoutItemPanel;
class MapLayer;
struct BaseMapSource;
struct EditSession;
class AppReorderableListView;
class AppVerticalResizeHandle;
class ContentScale;
class CompactLayerSwitch;
class HeaderIconBtn;
class SidebarSplitter;
class LayerPanel;

class LayerPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr double kMinWidth = 240;
  static constexpr double kMaxWidth = 560;
  static constexpr double kMinBaseMapListHeight = 96;

  explicit LayerPanel(MapViewState& map, QWidget* parent = nullptr);
  ~LayerPanel() override;

  MapViewState& map() const { return _map; }

  // ---- Texts and tones of a row ------------------------------------------------------------
  static QString _layerPanelMeta(const MapViewState& map, const LRef& entry);
  static QString _layerGeometryLabel(const MapLayer& layer);
  static QString _layerPanelStatusLabel(const MapViewState& map, const LRef& entry, bool active);
  static QColor _layerPanelTone(const LRef& entry);
  static QColor _baseSourceTone(const BaseMapSource& source);
  // The open edit session is on this entry's layer.
  static bool isEditedEntry(const MapViewState& map, const LRef& entry);

  // ---- Small builders, shared with the online terrain rows ---------------------------------
  // The eye switch of a row, with its key (object name) and tooltip.
  static CompactLayerSwitch* layerVisibilitySwitch(const QString& key,
                                                   std::function<void(bool)> onChanged, QColor tone,
                                                   const QString& tooltip, bool visible,
                                                   QWidget* parent = nullptr);
  // When enabled, `child` becomes its row's drag grip (tooltip "拖动调整顺序", grab cursor, a
  // press starts the drag); otherwise it is left as it is.
  static QWidget* layerDragIconHandle(QWidget* child, bool enabled);
  // A group header: heavy title, a spacer, the button (owned by the row afterwards).
  static QWidget* buildLayerGroupLabel(const QString& title, HeaderIconBtn* button,
                                       QWidget* parent);

  // ---- Actions (the rows and header call these) --------------------------------------------
  // The map is being edited: rows, reordering and the data buttons are inert.
  bool editing() const;
  bool loading() const;
  // Tap on a row's text: selects after the double-tap time unless a second tap follows.
  // `modifiers` are the click's own: the selection happens after the double-click time.
  void onRowTap(const LRefPtr& entry, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void onRowDoubleTap(const LRefPtr& entry);
  void onRowSecondaryTap(const LRefPtr& entry, QPoint globalPos);
  // A finished drag in the layer list (indices already corrected for the moved row).
  void onLayerReorder(int oldIndex, int newIndex);
  void onBaseMapReorder(int oldIndex, int newIndex);
  void onBaseSourceTap(const std::shared_ptr<BaseMapSource>& source);
  void setBaseSourceVisible(const std::shared_ptr<BaseMapSource>& source, bool visible);
  // A horizontal drag of the right edge by `dx` logical pixels.
  void dragWidthBy(double dx);
  void setCollapsed(bool collapsed);
  // Control with the wheel over the content: `up` is the wheel turned away from the user.
  void stepScale(bool up);
  // A choice in the print-layout tab bar.
  void chooseTab(int tab);

  // Applies the hub's state to the widgets now (otherwise queued after each state change).
  void refresh();
  // The height of the base-map list: the wanted height within 96..max(140, body − 200).
  double baseMapListMaxHeight() const;
  double baseMapListHeight() const;

  // ---- Parts, for the map view and tests ----------------------------------------------------
  QWidget* expandedFrame() const { return _expanded; }
  QWidget* collapsedStrip() const { return _collapsed; }
  ContentScale* contentScale() const { return _scale; }
  AppVerticalResizeHandle* resizeHandle() const { return _resizeHandle; }
  AppReorderableListView* layerList() const { return _layerList; }
  EmptyLayerState* emptyState() const { return _empty; }
  AppReorderableListView* baseMapList() const { return _baseMapList; }
  SidebarSplitter* baseMapSplitter() const { return _splitter; }
  QWidget* tabBar() const { return _tabs; }
  // Hosts left for the editor's session card, the online terrain group and the print
  // layout's item panel; their subsystems put their widgets in.
  QWidget* editSessionCardHost() const { return _editCardHost; }
  QWidget* onlineTerrainHost() const { return _terrainHost; }
  QWidget* layoutItemPanelHost() const { return _layoutHost; }
  PrintLayoutItemPanel* layoutItemPanel() const { return _layoutItems; }
  HeaderIconBtn* headerButton(const QString& key) const;
  LayerPanelRow* rowFor(const QString& id) const;
  BaseSourcePanelRow* baseRowFor(const QString& name) const;
  // The number shown in the header badge (and in the strip's badge).
  int badgeCount() const;
  // Remembers the look of the row with this key and returns the one it had before.
  std::optional<RowLook> swapRowLook(const QString& key, const RowLook& look);

signals:
  // Header actions whose screens belong to other features; the map view connects them.
  void recentFilesRequested(QWidget* anchor);
  void newLayerRequested();
  void basemapManagerRequested();
  // A secondary tap on a row's text while no edit session is open.
  void contextMenuRequested(const LRefPtr& entry, QPoint globalPos);

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildExpanded();
  void buildCollapsed();
  void requestRefresh();
  void refreshHeader();
  void refreshBody();
  void refreshLayerRows();
  void refreshBaseMaps();
  void layoutFrames();
  void layoutBaseMapGroup();
  QList<IndexedLRef> rows() const;
  QWidget* buildLayerRow(int index);
  QWidget* buildBaseMapRow(int index);

  MapViewState& _map;
  bool _refreshQueued = false;
  quint64 _pendingTapGeneration = 0;

  // Frames.
  QWidget* _expanded = nullptr;
  QWidget* _collapsed = nullptr;
  AppVerticalResizeHandle* _resizeHandle = nullptr;
  ContentScale* _scale = nullptr;
  QWidget* _content = nullptr;
  // Header.
  QLabel* _badge = nullptr;
  QList<HeaderIconBtn*> _headerButtons;
  // Collapsed strip.
  QLabel* _stripBadge = nullptr;
  // Body.
  QWidget* _body = nullptr;
  QWidget* _editCardHost = nullptr;
  QWidget* _tabs = nullptr;
  QList<QWidget*> _tabButtons;
  QStackedWidget* _bodyStack = nullptr;
  QWidget* _layoutHost = nullptr;
  PrintLayoutItemPanel* _layoutItems = nullptr;
  QWidget* _layersPage = nullptr;
  AppReorderableListView* _layerList = nullptr;
  EmptyLayerState* _empty = nullptr;
  QWidget* _terrainHost = nullptr;
  QWidget* _baseMapGroup = nullptr;
  SidebarSplitter* _splitter = nullptr;
  HeaderIconBtn* _manageButton = nullptr;
  AppReorderableListView* _baseMapList = nullptr;
  // What the sections show now; a section is rebuilt only when its text changes.
  QString _rowsSignature;
  QString _baseMapsSignature;
  QString _headerSignature;
  QList<IndexedLRef> _shownRows;
  QList<std::shared_ptr<BaseMapSource>> _shownBaseMaps;
  QHash<QString, RowLook> _rowLooks;
};

}  // namespace terrakit
