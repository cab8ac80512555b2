// The single-layer rows of the layer toolbar (vector, raster, tile) and the operations they
// share with the action buttons and the layer panel's context menu.
#include "features/toolbars/layer_toolbar_part.h"

#include "core/app_prefs.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layer_panel/layer_action_catalog.h"
#include "features/layer_panel/layer_context_menu.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/basemaps/basemap_manager.h"
#include "screen/editing/map_edit_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace terrakit::test {
namespace {

// "定位#ff0b63f6", "属性表#…*" (highlighted), "-" (disabled), "<opacity>#…", "|" (separator),
// "样式#…[颜色,边线,…]".
QStringList describe(const QList<QWidget*>& row) {
  QStringList out;
  for (QWidget* w : row) {
    if (auto* b = qobject_cast<ToolbarBtn*>(w)) {
      // The marks are added only when they apply, so a plain label with its colour means an
      // enabled button that is not highlighted.
      out << b->label() + b->accent().name(QColor::HexArgb) + (b->isActive() ? "*" : "") +
                 (b->isEnabled() ? "" : "-");
    } else if (auto* o = qobject_cast<ToolbarOpacityBtn*>(w)) {
      out << QStringLiteral("<opacity>") + o->accent().name(QColor::HexArgb);
    } else if (auto* m = qobject_cast<ToolbarMoreBtn*>(w)) {
      QStringList entries;
      for (const ToolbarMoreEntry& e : m->entries()) entries << e.label;
      // The accent is private to the button; its menu entries carry the operations.
      out << m->label() + QStringLiteral("[") + entries.join(',') + QStringLiteral("]");
    } else if (qobject_cast<ToolbarSep*>(w)) {
      out << QStringLiteral("|");
    } else {
      // A QLabel lands here too, so a count chip that slipped into a single-layer row would show
      // up as "?".
      out << QStringLiteral("?");
    }
  }
  return out;
}

// Fixture for the single-layer rows. The row helpers build through a short-lived toolbar part and
// hand the widgets to keep(), so a test can hold an old row, change the map and build another
// beside it. Everything collected this way lives until TearDown.
class LayerToolbarRows : public MapViewFixture {
protected:
  // Dialogs that a failed assertion left open are rejected first, so that none outlives the state
  // it works on. The widgets follow, then the base fixture, and the preferences are flushed last
  // so that anything stored during the teardown is included.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
    qDeleteAll(_made);
    MapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  LayerToolbarPart part() { return LayerToolbarPart(state()); }
  // Takes ownership of the widgets and returns the same pointers, so a caller must not delete
  // them.
  QList<QWidget*> keep(QList<QWidget*> row) {
    _made += row;
    return row;
  }
  // Builds a new row on each call. Tests call it again after a change in the map to see the labels
  // that fit the new state.
  QList<QWidget*> vectorRow(const LRefPtr& e) { return keep(part()._vectorSingleActions(e)); }
  QList<QWidget*> rasterRow(const LRefPtr& e) { return keep(part()._rasterSingleActions(e)); }
  QList<QWidget*> tileRow(const LRefPtr& e) { return keep(part()._tileSingleActions(e)); }

  // Finds a button in the row itself and returns null if there is none. Entries inside an overflow
  // menu are not seen here; runEntry() reaches those.
  static ToolbarBtn* buttonOf(const QList<QWidget*>& row, const QString& label) {
    for (QWidget* w : row)
      if (auto* b = qobject_cast<ToolbarBtn*>(w); b && b->label() == label) return b;
    return nullptr;
  }
  // Runs the overflow entry `label` of the row.
  static bool runEntry(const QList<QWidget*>& row, const QString& label) {
    // Searches every menu of the row and runs the first match. False means that no menu has the
    // label or that the entry has no operation, so a renamed entry fails the caller's assertion.
    // True says only that the operation was started; work that goes on after it has to be awaited
    // by the caller.
    for (QWidget* w : row)
      if (auto* m = qobject_cast<ToolbarMoreBtn*>(w))
        for (const ToolbarMoreEntry& e : m->entries())
          if (e.label == label && e.operation) {
            e.operation();
            return true;
          }
    return false;
  }
  // An empty list can also mean that the row has no menu of that name.
  static QStringList entriesOf(const QList<QWidget*>& row, const QString& menu) {
    QStringList out;
    for (QWidget* w : row)
      if (auto* m = qobject_cast<ToolbarMoreBtn*>(w); m && m->label() == menu)
        for (const ToolbarMoreEntry& e : m->entries()) out << e.label;
    return out;
  }

  // `n` squares with records name = "<name><i>"; the float64 longitudes carry more digits
  // than float32 keeps.
  LRefPtr addPolygons(const QString& id, const QString& name, int n) {
    std::vector<LngLatFeature> features;
    // Each square is about 0.0045° wide and starts 0.01° east of the one before, so neighbours
    // neither touch nor overlap.
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116.123456789012 + i * 0.01, 39, 116.128 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(features));
    data->fieldNames = {"name"};
    // Records are added in the order of the features, so index i is the same feature in both
    // lists.
    for (int i = 0; i < n; ++i) data->attrs << AttrMap{{"name", name + QString::number(i)}};
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, name, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Returns the outcome instead of asserting, so that an ASSERT_TRUE around the call ends the test
  // itself on a timeout.
  template <typename T>
  static bool wait(const QFuture<T>& f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
  }
  QString toast() { return state().panels().lastToast; }
  UserMessageKind toastKind() { return state().panels().lastToastKind; }
  // Index 0 is the top of the map, where insertOnTop() puts a layer; an empty map gives null.
  LRefPtr top() { return state().layers().isEmpty() ? nullptr : state().layers().first(); }

  // The rows of the tile information dialog that is open, as "label=value".
  static QStringList openTileInfoRows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Only a visible dialog counts, and there is no waiting: it must already be open when this
      // is called.
      if (w->objectName() != QStringLiteral("tileInfoDialog") || !w->isVisible()) continue;
      QStringList out;
      for (QWidget* r : w->findChildren<QWidget*>(QStringLiteral("infoRow")))
        out << r->findChild<QLabel*>(QStringLiteral("infoRowLabel"))->text() + "=" +
                   r->findChild<QLabel*>(QStringLiteral("infoRowValue"))->text();
      // Closes the dialog once its rows are read, so the next call cannot find the same one again.
      static_cast<QDialog*>(w)->done(QDialog::Accepted);
      return out;
    }
    // A marker rather than an empty list, so a dialog that never opened fails the comparison with
    // a readable text.
    return {QStringLiteral("<no dialog>")};
  }

  // Owns the widgets passed to keep() and those a test appends itself, such as the buttons from
  // the action factory.
  QList<QWidget*> _made;
  TempDir dir;
};

TEST_F(LayerToolbarRows, RowsListTheirControlsInOrder) {
  const struct {
    const char* name;
    // A function rather than a finished row, so each layer is added and its row built only when
    // the case is reached.
    std::function<QList<QWidget*>()> build;
    QStringList expected;
  } cases[] = {
      {"vector",
       [&] { return vectorRow(addVector(QStringLiteral("v"))); },
       {"定位#ff0b63f6", "属性表#ff20c7e8", "编辑#ff0b61f4", "<opacity>#ff0b61f4", "|",
        "样式[颜色,边线,标注,分类着色,清除着色]",
        "质检[拓扑质检,检测参数,质检报告,缝隙检测,缝隙修复,重叠检测,重叠修复,突刺/细长条检测,"
        "突刺/细长条修复,扭结检测,扭结修复]",
        "处理[筛选,清除筛选,字段计算器,字段管理,融合,提取外部轮廓线,提取轮廓线（保留内部洞）,"
        "优化顶点,修复无效几何]",
        "输出[导出,重命名,复制图层,AI 处理]", "移除#ffe05243"}},
      {"raster",
       [&] { return rasterRow(addRaster(QStringLiteral("r"))); },
       {"<opacity>#ff0b61f4", "定位#ff0b63f6", "重命名#ff0b63f6", "信息#ff20c7e8",
        "3D 地形#ff0b61f4",
        "影像[显示增强,重建金字塔,山体阴影,坡度分析,坡向分析,高程着色,生成等高线]", "|",
        "移除#ffe05243"}},
      {"tile",
       [&] { return tileRow(addTile(QStringLiteral("t"))); },
       {"<opacity>#ff0b61f4", "定位#ff0b63f6", "信息#ff20c7e8", "置底#ff0b63f6", "重命名#ff0b63f6",
        "|", "移除#ffe05243"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.build()), c.expected) << c.name;

  // A row is only built for its own kind.
  EXPECT_TRUE(part()._vectorSingleActions(addTile(QStringLiteral("x"))).isEmpty());
  // A builder given the wrong kind of layer answers with an empty row instead of touching data
  // that the layer does not have.
  EXPECT_TRUE(part()._tileSingleActions(addVector(QStringLiteral("y"))).isEmpty());
}

TEST_F(LayerToolbarRows, TableAndEditButtonsFollowTheMapState) {
  auto entry = addVector(QStringLiteral("v"));
  // The button and the test share this notifier: the test sets it to choose the label and reads it
  // to see what the click did.
  ValueNotifier<bool>& table = *state().params().showTable;
  table.setValue(true);
  auto shown = vectorRow(entry);
  ToolbarBtn* hide = buttonOf(shown, QStringLiteral("收起表"));
  ASSERT_NE(hide, nullptr);
  EXPECT_TRUE(hide->isActive());
  hide->click();
  EXPECT_FALSE(table.value());
  ToolbarBtn* showBtn = buttonOf(vectorRow(entry), QStringLiteral("属性表"));
  ASSERT_NE(showBtn, nullptr);
  EXPECT_FALSE(showBtn->isActive());
  showBtn->click();
  EXPECT_TRUE(table.value());

  // Sets the preparing state by hand, without starting an edit. The button must then change its
  // label and be disabled, so that a second start is not possible meanwhile.
  state().edit()._editPreparing = true;
  ToolbarBtn* preparing = buttonOf(vectorRow(entry), QStringLiteral("准备编辑中"));
  ASSERT_NE(preparing, nullptr);
  EXPECT_FALSE(preparing->isEnabled());
  state().edit()._editPreparing = false;
}

TEST_F(LayerToolbarRows, LocateWarnsAndKeepsTheCameraWhenNothingCanBeFitted) {
  const QPointF focus = state().camera().focus();
  const double scale = state().camera().scale();
  // The case that fits stands last because it moves the camera. The refusals before it are
  // compared with the focus and scale read at the start. A refusal has two causes here: a view of
  // zero size, for which no scale can be worked out, and a raster without bounds.
  const struct {
    const char* name;
    LRefPtr entry;
    QSizeF view;
    bool fits;
  } cases[] = {
      {"vector before layout", addVector(QStringLiteral("v"), 1, 1, 2, 2), QSizeF(0, 0), false},
      {"raster before layout", addRaster(QStringLiteral("r")), QSizeF(0, 0), false},
      {"raster without bounds", addRaster(QStringLiteral("e"), {}), QSizeF(800, 600), false},
      {"vector laid out", addVector(QStringLiteral("w"), 1, 1, 2, 2), QSizeF(800, 600), true},
  };
  for (const auto& c : cases) {
    state().camera().setViewSize(c.view);
    state().panels().lastToast.clear();
    const auto row = c.entry->isRaster() ? rasterRow(c.entry) : vectorRow(c.entry);
    buttonOf(row, QStringLiteral("定位"))->click();
    // Gives a camera move time to finish, and would also reveal one that was started in spite of
    // the warning.
    clock.advance(2000);
    if (c.fits) {
      EXPECT_TRUE(toast().isEmpty()) << c.name;
      // The box runs from 1 to 2, so its middle is 1.5. A move is compared with a tolerance, while
      // a refusal must leave the exact old values.
      EXPECT_NEAR(state().camera().focus().x(), 1.5, 1e-6) << c.name;
    } else {
      EXPECT_EQ(toast(), QStringLiteral("未找到可定位的范围，已保持当前视角")) << c.name;
      EXPECT_EQ(toastKind(), UserMessageKind::warning) << c.name;
      EXPECT_EQ(state().camera().focus(), focus) << c.name;
      EXPECT_EQ(state().camera().scale(), scale) << c.name;
    }
  }
}

TEST_F(LayerToolbarRows, DuplicateCopiesEveryLoadedFeatureWithItsSourceCoordinates) {
  auto entry = addPolygons(QStringLiteral("a"), QStringLiteral("河流"), 3);
  auto layer = entry->layer();
  layer->filterMask = QList<bool>{true, false, false};  // the copy takes the hidden ones too
  layer->data->totalFeatureCount = 10;                  // only three of ten were loaded

  ASSERT_TRUE(runEntry(vectorRow(entry), QStringLiteral("复制图层")));
  // The entry only starts the copy, and the second layer in the list shows that it has arrived.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().layers().size() == 2; }, test::kHangGuardMs));
  auto copy = top()->layer();
  EXPECT_EQ(copy->name, QStringLiteral("河流_副本"));
  EXPECT_EQ(copy->data->featureCount, 3);
  // The mask is not taken over, so the two features hidden in the original are visible in the
  // copy.
  EXPECT_FALSE(copy->filterMask);
  EXPECT_EQ(*copy->data->attrsAt(2), (AttrMap{{"name", "河流2"}}));
  // Guards the two reads below, which need one x and one y.
  ASSERT_GE(copy->srcXY().size(), 2);
  EXPECT_EQ(copy->srcXY()[0], 116.123456789012);  // float64, not the float32 drawing copy
  EXPECT_EQ(copy->srcXY()[1], 39.0);
  EXPECT_EQ(toast(), QStringLiteral("已复制图层「河流」"));
  EXPECT_EQ(toastKind(), UserMessageKind::info);
  // The copy replaces the earlier selection and is the only selected layer.
  EXPECT_EQ(state().layers().selectedEntries(), QList<LRefPtr>{top()});

  // A copy of a copy carries the suffix twice.
  ASSERT_TRUE(wait(part()._duplicateLayer(copy)));
  EXPECT_EQ(top()->layer()->name, QStringLiteral("河流_副本_副本"));
  EXPECT_EQ(toast(), QStringLiteral("已复制图层「河流_副本」"));
}

TEST_F(LayerToolbarRows, DuplicateAddsNothingWithoutFeaturesOrRecords) {
  auto empty = LRef::vector(std::make_shared<MapLayer>("e", QStringLiteral("空"), QColor(Qt::red),
                                                       std::make_shared<LayerData>()));
  state().layers().insertOnTop(empty);
  // A refused copy still ends its future normally; the failure shows in the toast and in the
  // unchanged layer count.
  ASSERT_TRUE(wait(part()._duplicateLayer(empty->layer())));
  EXPECT_EQ(toast(), QStringLiteral("复制失败"));
  EXPECT_EQ(state().layers().size(), 1);

  // Records of a file that stay unread stop the copy instead of leaving them empty.
  auto lazy = addPolygons(QStringLiteral("f"), QStringLiteral("地块"), 2)->layer();
  // With no records in memory, a source path and a file id per feature, the layer depends on
  // reading its attributes from the file. The path need not exist, because the reader is replaced
  // below.
  lazy->data->attrs.clear();
  lazy->sourcePath = QStringLiteral("/nowhere/a.shp");
  lazy->data->srcFid = {0, 1};
  int reads = 0;
  // Asked for ids 0 and 1 this reader returns one row, and asked for 1 alone it returns none. One
  // of the two records stays missing, which is the 1 in the message.
  state().attributes()._readAttrsByFid = [&](const QString&, const Int64Array& fids, int) {
    ++reads;
    QList<AttrMap> rows;  // the file gives up the first record only
    if (!fids.isEmpty() && fids.first() == 0) rows << AttrMap{{"name", "地块0"}};
    return QtFuture::makeReadyFuture(rows);
  };
  ASSERT_TRUE(wait(part()._duplicateLayer(lazy)));
  // The number of reads is left open, so the loader is free to ask again for what is missing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(toast(), QStringLiteral("复制失败：图层「地块」有 1 条要素的属性未能读取，请稍后重试"));
  EXPECT_EQ(toastKind(), UserMessageKind::error);
  // The two layers are the empty one and the source itself; no partial copy was added.
  EXPECT_EQ(state().layers().size(), 2);

  // Once the file gives every record, the copy carries them.
  state().attributes()._readAttrsByFid = [](const QString&, const Int64Array& fids, int) {
    QList<AttrMap> rows;
    for (qint64 f : fids) rows << AttrMap{{"name", QStringLiteral("地块%1").arg(f)}};
    return QtFuture::makeReadyFuture(rows);
  };
  // The same layer is tried again, so the failed attempt must not have marked the missing record
  // as read.
  ASSERT_TRUE(wait(part()._duplicateLayer(lazy)));
  EXPECT_EQ(top()->layer()->name, QStringLiteral("地块_副本"));
  EXPECT_EQ(*top()->layer()->data->attrsAt(1), (AttrMap{{"name", "地块1"}}));
}

TEST_F(LayerToolbarRows, ClearingConfirmsOrWarnsWhenTheLayerLeftTheMap) {
  auto entry = addVector(QStringLiteral("v"));
  auto layer = entry->layer();
  layer->filterMask = QList<bool>{false};
  layer->featureColors = QList<int>{0x112233};
  // The row is built once and used for all cases, so its entries still refer to the layer after it
  // has left the map.
  const auto row = vectorRow(entry);
  // The cases with the layer off the map must come last: the first of them empties the layer list
  // and nothing puts the layer back.
  const struct {
    const char* entry;
    bool onMap;
    const char* toast;
    UserMessageKind kind;
  } cases[] = {
      {"清除筛选", true, "已清除筛选", UserMessageKind::info},
      {"清除筛选", true, "已清除筛选", UserMessageKind::info},  // nothing left to clear
      {"清除着色", true, "已清除分类着色", UserMessageKind::info},
      {"清除着色", false, "图层「图层v」已不在地图中，未清除分类着色", UserMessageKind::warning},
      {"清除筛选", false, "图层「图层v」已不在地图中，未清除筛选", UserMessageKind::warning},
  };
  for (const auto& c : cases) {
    if (!c.onMap) state().layers().clear();
    ASSERT_TRUE(runEntry(row, QString::fromUtf8(c.entry)));
    EXPECT_EQ(toast(), QString::fromUtf8(c.toast)) << c.entry;
    EXPECT_EQ(toastKind(), c.kind) << c.entry;
  }
  // Both must hold no value at all once cleared, rather than an empty list.
  EXPECT_FALSE(layer->filterMask);
  EXPECT_FALSE(layer->featureColors);
}

TEST_F(LayerToolbarRows, OpacityRedrawsVectorsOnly) {
  auto vector = addVector(QStringLiteral("v"));
  auto raster = addRaster(QStringLiteral("r"));
  auto tile = addTile(QStringLiteral("t"));
  const struct {
    const char* name;
    QList<QWidget*> row;
    // Read through a function after the change, because each kind keeps its opacity in a different
    // object.
    std::function<double()> value;
    bool renders;
  } cases[] = {
      {"vector", vectorRow(vector), [&] { return vector->layer()->opacity; }, true},
      {"raster", rasterRow(raster), [&] { return raster->overlay()->opacity; }, false},
      {"tile", tileRow(tile), [&] { return tile->source()->opacity; }, false},
  };
  for (const auto& c : cases) {
    state().layers().clearPendingChanges();
    // Taken anew for each case, since the vector's change has already raised the total.
    const int before = state().render().renderRequests();
    ToolbarOpacityBtn* control = nullptr;
    for (QWidget* w : c.row)
      if (auto* o = qobject_cast<ToolbarOpacityBtn*>(w)) control = o;
    ASSERT_NE(control, nullptr) << c.name;
    control->changeValue(0.35);
    EXPECT_DOUBLE_EQ(c.value(), 0.35) << c.name;
    EXPECT_EQ(state().layers().pendingChanges() != 0, c.renders) << c.name;
    // Asks only whether a redraw was requested, not how many times.
    EXPECT_EQ(state().render().renderRequests() > before, c.renders) << c.name;
  }
  // The action buttons' setters take the same values.
  part()._applyRasterOpacity(raster->overlay(), 0.6);
  part()._applyTileOpacity(tile->source(), 0.7);
  // These setters are called without a row, so the value must reach the layer from the setter
  // alone.
  part()._applyVectorOpacity(vector->layer(), 0.8);
  EXPECT_DOUBLE_EQ(raster->overlay()->opacity, 0.6);
  EXPECT_DOUBLE_EQ(tile->source()->opacity, 0.7);
  EXPECT_DOUBLE_EQ(vector->layer()->opacity, 0.8);
}

TEST_F(LayerToolbarRows, TileInfoAndFitFollowTheMetadata) {
  const QString path = dir.file(QStringLiteral("t.mbtiles"));
  ASSERT_EQ(writeGdalMbtiles(path, QColor(10, 120, 200)), QString());
  // The SQL of each case runs on the same file, so the third case builds on the second. It cuts
  // the bounds to three numbers and deletes maxzoom and format; minzoom is still 3, but the zoom
  // range is left out without its upper end. 最大级别 stays 18 even where the file says 9, because it
  // comes from the source and not from the metadata.
  const struct {
    const char* name;
    QString sql;  // run on the file first; empty for an online source
    QStringList rows;
    bool fits;
  } cases[] = {
      {"online", QString(), {"类型=在线瓦片", "最大级别=18"}, false},
      {"local",
       "UPDATE metadata SET value='120,30,121,31' WHERE name='bounds';"
       "UPDATE metadata SET value='png' WHERE name='format';"
       "UPDATE metadata SET value='3' WHERE name='minzoom';"
       "UPDATE metadata SET value='9' WHERE name='maxzoom';",
       {"类型=本地 MBTiles", "最大级别=18", "格式=png", "缩放范围=3 ~ 9",
        "经度范围=120.00000 ~ 121.00000", "纬度范围=30.00000 ~ 31.00000"},
       true},
      {"three bounds, no max zoom",
       "UPDATE metadata SET value='120,30,121' WHERE name='bounds';"
       "DELETE FROM metadata WHERE name IN ('maxzoom', 'format');",
       {"类型=本地 MBTiles", "最大级别=18"},
       false},
  };
  // A laid-out view rules out a missing size as the cause of a refusal.
  state().camera().setViewSize(QSizeF(800, 600));
  for (const auto& c : cases) {
    auto source = std::make_shared<BaseMapSource>();
    source->name = QString::fromUtf8(c.name);
    // Without SQL the source gets no mbtilesPath, and that alone makes the dialog call it online,
    // although no URL is set either.
    if (!c.sql.isEmpty()) {
      ASSERT_EQ(execSqlite(path, c.sql), QString()) << c.name;
      source->mbtilesPath = path;
    }
    part()._showTileInfo(source);
    EXPECT_EQ(openTileInfoRows(), c.rows) << c.name;

    // Back to the origin, so that a fit which does nothing can be recognised afterwards.
    state().camera().jumpTo({.focus = QPointF(0, 0)});
    state().panels().lastToast.clear();
    part()._fitTile(source);
    clock.advance(2000);
    if (c.fits) {
      // The map's x is the longitude in radians: the middle of 120° and 121° is 120.5°, or about
      // 2.1031.
      EXPECT_NEAR(state().camera().focus().x(), 120.5 * M_PI / 180, 1e-6) << c.name;
      EXPECT_TRUE(toast().isEmpty()) << c.name;
    } else {
      EXPECT_EQ(state().camera().focus(), QPointF(0, 0)) << c.name;
      EXPECT_EQ(toast(), QStringLiteral("该瓦片无范围信息")) << c.name;
    }
  }
}

TEST_F(LayerToolbarRows, TileRowSendsToTheBottomAndReachesItsDialog) {
  auto bottom = addTile(QStringLiteral("底"));
  auto topTile = addTile(QStringLiteral("顶"));
  // A copy of the order, to compare with after the click.
  const QList<LRefPtr> order = state().layers();
  // Sending the lowest layer to the bottom changes nothing, yet the user still gets the
  // confirmation.
  buttonOf(tileRow(bottom), QStringLiteral("置底"))->click();  // already last
  EXPECT_EQ(state().layers(), order);
  EXPECT_EQ(toast(), QStringLiteral("已置底「底」"));
  buttonOf(tileRow(topTile), QStringLiteral("置底"))->click();
  // The end of the list is the bottom of the map, so 顶, 底 becomes 底, 顶.
  EXPECT_EQ(state().layers(), (QList<LRefPtr>{bottom, topTile}));
  EXPECT_EQ(toast(), QStringLiteral("已置底「顶」"));

  buttonOf(tileRow(topTile), QStringLiteral("信息"))->click();
  EXPECT_EQ(openTileInfoRows().value(0), QStringLiteral("类型=本地 MBTiles"));
  buttonOf(tileRow(topTile), QStringLiteral("定位"))->click();  // its file does not exist
  EXPECT_EQ(toast(), QStringLiteral("该瓦片无范围信息"));
}

TEST_F(LayerToolbarRows, RasterRowRunsTheRasterOperations) {
  auto raster = addRaster(QStringLiteral("r"));
  EXPECT_TRUE(entriesOf(rasterRow(raster), QStringLiteral("影像")).contains("高程着色"));
  raster->overlay()->elevationColoring = true;
  // The menu entry is named when the row is built, so the row is made again after the flag is set.
  auto row = rasterRow(raster);
  EXPECT_TRUE(entriesOf(row, QStringLiteral("影像")).contains("关闭高程着色"));
  // Switching colouring off needs no file.
  ASSERT_TRUE(runEntry(row, QStringLiteral("关闭高程着色")));
  EXPECT_FALSE(raster->overlay()->elevationColoring);
  // Switching it on opens the elevation source; this raster has no file.
  ASSERT_TRUE(runEntry(rasterRow(raster), QStringLiteral("高程着色")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == QStringLiteral("高程着色开启失败"); },
                              test::kHangGuardMs))
      << toast().toStdString();
  // A failed start must leave the flag off and the loading state released, or the map would stay
  // busy.
  EXPECT_FALSE(raster->overlay()->elevationColoring);
  EXPECT_FALSE(state().loads().loading());

  row = rasterRow(raster);
  ASSERT_TRUE(runEntry(row, QStringLiteral("显示增强")));
  auto* enhance = waitForOpenDialog<QDialog>(QStringLiteral("raster_enhance_dialog"));
  ASSERT_TRUE(enhance);
  enhance->reject();
  buttonOf(row, QStringLiteral("信息"))->click();
  auto* info = waitForOpenDialog<QDialog>(QStringLiteral("rasterInfoDialog"));
  ASSERT_TRUE(info);
  info->accept();
  // The derived products run for real: this raster has no file, so the engine refuses it.
  ASSERT_TRUE(runEntry(row, QStringLiteral("坡度分析")));
  // Waits for this exact text, because the toast of the previous operation is still stored; on a
  // timeout the current toast is printed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == QStringLiteral("坡度分析失败"); },
                              test::kHangGuardMs))
      << toast().toStdString();
  EXPECT_EQ(toastKind(), UserMessageKind::error);
  EXPECT_FALSE(state().loads().loading());
}

TEST_F(LayerToolbarRows, ActionButtonsAndContextMenuShareTheOperations) {
  auto vector = addPolygons(QStringLiteral("a"), QStringLiteral("道路"), 1);
  auto tile = addTile(QStringLiteral("t"));
  // Builds one action button for a layer and clicks it, so the catalog's route is held to the same
  // results as the toolbar row. The button is added to _made by hand because it does not pass
  // through keep().
  const auto factoryClick = [&](const LRefPtr& e, LayerActionId id) {
    QWidget* w = LayerActionWidgetFactory(state(), e).buildEnabled(id);
    _made << w;
    qobject_cast<ToolbarBtn*>(w)->click();
  };

  factoryClick(vector, LayerActionId::locate);  // not laid out yet
  EXPECT_EQ(toast(), QStringLiteral("未找到可定位的范围，已保持当前视角"));
  factoryClick(vector, LayerActionId::duplicate);
  // The three layers are the vector, the tile and the new copy; the context menu below brings them
  // to four.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().layers().size() == 3; }, test::kHangGuardMs));
  EXPECT_EQ(top()->layer()->name, QStringLiteral("道路_副本"));
  factoryClick(tile, LayerActionId::info);
  EXPECT_EQ(openTileInfoRows().value(0), QStringLiteral("类型=本地 MBTiles"));

  ASSERT_TRUE(wait(runLayerContextAction(state(), vector, QStringLiteral("duplicate"))));
  EXPECT_EQ(state().layers().size(), 4);
  // The future ends while the information dialog is still open, so the rows can be read
  // afterwards.
  ASSERT_TRUE(wait(runLayerContextAction(state(), tile, QStringLiteral("info"))));
  EXPECT_EQ(openTileInfoRows().value(1), QStringLiteral("最大级别=18"));
  ASSERT_TRUE(wait(runLayerContextAction(state(), tile, QStringLiteral("zoom"))));
  EXPECT_EQ(toast(), QStringLiteral("该瓦片无范围信息"));

  // A raster's "信息" opens its own dialog, from the action button and the menu alike.
  auto raster = addRaster(QStringLiteral("r"));
  factoryClick(raster, LayerActionId::info);
  auto* rasterInfo = waitForOpenDialog<QDialog>(QStringLiteral("rasterInfoDialog"));
  ASSERT_TRUE(rasterInfo);
  rasterInfo->accept();
  // As with the tile, this job does not wait for the dialog; the enhancement further down does.
  ASSERT_TRUE(wait(runLayerContextAction(state(), raster, QStringLiteral("info"))));
  rasterInfo = waitForOpenDialog<QDialog>(QStringLiteral("rasterInfoDialog"));
  ASSERT_TRUE(rasterInfo);
  rasterInfo->accept();
  raster->overlay()->elevationColoring = true;
  ASSERT_TRUE(wait(runLayerContextAction(state(), raster, QStringLiteral("elev_color"))));
  EXPECT_FALSE(raster->overlay()->elevationColoring);
  const QFuture<void> enhancing =
      runLayerContextAction(state(), raster, QStringLiteral("raster_enhance"));
  auto* enhance = waitForOpenDialog<QDialog>(QStringLiteral("raster_enhance_dialog"));
  ASSERT_TRUE(enhance);
  EXPECT_FALSE(enhancing.isFinished());  // the menu's job ends with the dialog
  enhance->accept();
  ASSERT_TRUE(wait(enhancing));

  // The online base-map toolbar's "信息" opens the same dialog.
  auto online = std::make_shared<BaseMapSource>();
  online->name = QStringLiteral("在线影像");
  // Differs from the 18 shown for the other tile sources, so the 17 in the dialog must come from
  // this source.
  online->maxZoom = 17;
  state().layers().insertBaseMap(0, online);
  // The content has no parent to delete it, so the pointer owns it.
  std::unique_ptr<QWidget> bar(buildOnlineSatelliteToolbarContent(state(), online->name));
  auto* info = bar->findChild<QPushButton*>(QStringLiteral("toolbar_basemap_info"));
  ASSERT_NE(info, nullptr);
  info->click();
  EXPECT_EQ(openTileInfoRows(), (QStringList{"类型=在线瓦片", "最大级别=17"}));
}

TEST_F(LayerToolbarRows, QualityEntriesRunTheTopologyChecks) {
  auto polygons = addPolygons(QStringLiteral("a"), QStringLiteral("小班"), 2);
  QStringList calls;
  // A collection without features is how a detector reports that it found nothing.
  const QString none = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");
  // Notes which detector was called and returns a finished future, so calls holds the order of the
  // checks.
  const auto answer = [&calls, none](const char* kind) {
    calls << QString::fromUtf8(kind);
    return QtFuture::makeReadyFuture(none);
  };
  TopologyDetectors& d = state().topology()._detectors;
  // The detectors hold references to this test's local variables. Each run must therefore have
  // ended before the test returns, which is why every start is followed by a wait on _topoBusy.
  d.gaps = [&](const Float64Array&, const Uint32Array&, const Uint32Array&, double) {
    return answer("gaps");
  };
  d.overlaps = [&](const Float64Array&, const Uint32Array&, const Uint32Array&) {
    return answer("overlaps");
  };
  d.spikes = [&](const Float64Array&, const Uint32Array&, const Uint32Array&, double, double) {
    return answer("spikes");
  };
  d.kinks = [&](const Float64Array&, const Uint32Array&, const Uint32Array&) {
    return answer("kinks");
  };

  const auto row = vectorRow(polygons);
  ASSERT_TRUE(runEntry(row, QStringLiteral("拓扑质检")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().topology()._topoBusy; }, kHangGuardMs));
  // The full check runs all four detectors, one after another in this order.
  EXPECT_EQ(calls, (QStringList{"gaps", "overlaps", "spikes", "kinks"}));
  EXPECT_EQ(toast(), QStringLiteral("拓扑质检通过，未发现问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                                    "的缝隙不在检查范围内，可调大容差后重查）"));

  calls.clear();
  ASSERT_TRUE(runEntry(row, QStringLiteral("扭结检测")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().topology()._topoBusy; }, kHangGuardMs));
  // A single check must not start the other three.
  EXPECT_EQ(calls, QStringList{"kinks"});
  EXPECT_EQ(toast(), QStringLiteral("未检测到扭结（自相交）"));

  // The gap entry asks its parameters first; so does the action button of the catalog.
  ASSERT_TRUE(runEntry(row, QStringLiteral("缝隙检测")));
  QDialog* dialog = waitForOpenDialog<QDialog>(QStringLiteral("topologyGapDialog"));
  ASSERT_TRUE(dialog);
  // Rejecting the parameters ends the entry before a check is started, so there is no busy state
  // to wait for.
  dialog->reject();
  QWidget* button =
      LayerActionWidgetFactory(state(), polygons).buildEnabled(LayerActionId::kinkDetect);
  _made << button;
  calls.clear();
  qobject_cast<ToolbarBtn*>(button)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().topology()._topoBusy; }, kHangGuardMs));
  // The catalog's button has to reach the same single detector as the row's entry did above.
  EXPECT_EQ(calls, QStringList{"kinks"});
}

}  // namespace
}  // namespace terrakit::test
