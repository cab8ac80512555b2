// The geometry tools panel and the hint line over the map while a polygon layer is edited:
// where they show, how the panel folds, moves and clamps, and what its tiles do.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QTest>

#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/geometry_tools_panel.h"
#include "screen/editing/map_edit_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

using test::settle;

// The tests change the session through the edit part or a direct write, refresh with setState or a
// tap, and read the widgets at once, with no event loop turn between.
class GeometryToolsPanelTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    // Both widgets are found below the canvas before any session starts and are hidden until one
    // needs them. The canvas tree owns them; these are borrowed pointers.
    panel = view->canvas()->findChild<GeometryToolsPanel*>();
    message = view->canvas()->findChild<GeometryEditMessage*>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(message);
  }
  // "Polygon" gives two separate boxes, enough for a merge; a line layer gets one feature, and any
  // other type string gets a single point. The type is also passed as the first two layer
  // arguments, so adding one type twice gives layers alike in both.
  std::shared_ptr<MapLayer> addLayer(const QString& type) {
    std::vector<test::LngLatFeature> features;
    if (type == u"Polygon")
      features = {{test::boxRing(116, 40, 116.01, 40.01)},
                  {test::boxRing(116.02, 40, 116.03, 40.01)}};
    else if (type == u"LineString")
      features = {{{{{116, 40}, {116.01, 40.01}}}}};
    else
      features = {{{{{116, 40}}}}};
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, type));
    auto layer = std::make_shared<MapLayer>(type, type, QColor(Qt::red), data);
    state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
    return layer;
  }
  // Waits for the start to finish before reading the session. The result may be null, so callers
  // assert it. The shared pointer keeps the session alive even after the edit part lets go of it.
  std::shared_ptr<EditSession> enter(const QString& type) {
    settle(edit()._enterEdit(addLayer(type)));
    return edit()._editSession;
  }
  MapEditPart& edit() { return state().edit(); }
  // (18, 17) is the middle of the 36 × 34 header. Press and release happen at the same point, so
  // the click counts as a tap and not as a drag.
  void tapHeader() {
    QTest::mouseClick(panel->header(), Qt::LeftButton, Qt::NoModifier, QPoint(18, 17));
  }
  GeometryToolsPanel* panel = nullptr;
  GeometryEditMessage* message = nullptr;
};

TEST_F(GeometryToolsPanelTest, AFreshPolygonSessionShowsThePanelExpandedAndTheHint) {
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(message->isHidden());
  ASSERT_TRUE(enter("Polygon"));
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(panel->geometry(), QRect(16, 16, 36, 454));
  EXPECT_EQ(panel->surface()->objectName(), QStringLiteral("geometry_edit_panel_surface"));
  EXPECT_FALSE(message->isHidden());
  EXPECT_EQ(message->titleText(), QStringLiteral("当前：选择模式"));
  EXPECT_EQ(message->hintText(), QStringLiteral("可选择要素，或选择左侧几何工具继续编辑"));
  EXPECT_TRUE(message->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks pass through";
  EXPECT_EQ(message->y(), 14);
  EXPECT_LE(message->width(), 560);
  EXPECT_EQ(panel->header()->tileTooltip(), QStringLiteral("折叠几何编辑面板"));

  // Collapsing in select hides the hint; a geometry tool keeps it.
  tapHeader();
  EXPECT_FALSE(edit()._geometryPanelExpanded);
  // 36 × 34 is the header alone.
  EXPECT_EQ(panel->size(), QSize(36, 34));
  EXPECT_TRUE(panel->tile("擦除")->isHidden());
  EXPECT_TRUE(message->isHidden());
  EXPECT_EQ(panel->header()->tileTooltip(), QStringLiteral("展开几何编辑面板"));
  // Unfolds the panel again, so the tool is picked while its tile is shown.
  tapHeader();
  panel->tile("擦除")->click();
  EXPECT_EQ(edit()._editSession->mode, EditMode::cutHole);
  EXPECT_TRUE(panel->tile("擦除")->isActive());
  EXPECT_EQ(panel->tile("擦除")->iconColor(), QColor(Qt::white));
  tapHeader();
  EXPECT_FALSE(message->isHidden());
  EXPECT_EQ(message->titleText(), QStringLiteral("当前：擦除"));

  // bufferDrawLine is no geometry tool: the hint follows the panel.
  edit()._setEditMode(EditMode::bufferDrawLine);
  // The panel is still folded from the last tap, so losing the geometry tool is enough to hide the
  // hint; the next tap unfolds it and the hint returns.
  EXPECT_TRUE(message->isHidden());
  tapHeader();
  EXPECT_FALSE(message->isHidden());

  // Leaving the session takes both away.
  edit()._discardEdit();
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(message->isHidden());
}

TEST_F(GeometryToolsPanelTest, LineAndPointLayersShowNeither) {
  for (const char* type : {"LineString", "Point"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(enter(QString::fromLatin1(type)));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(message->isHidden());
    // Setting a geometry tool by force shows that the layer type decides: with a polygon layer
    // this mode would show the hint even when folded.
    edit()._setEditMode(EditMode::cutHole);
    EXPECT_TRUE(message->isHidden());
    // Ends the session so that the next type starts without one.
    edit()._discardEdit();
  }
}

TEST_F(GeometryToolsPanelTest, PositionIsClampedAndDragged) {
  state().camera().setViewSize(QSizeF(400, 300));
  ASSERT_TRUE(enter("Polygon"));
  // Expanded, the panel is 454 high in a view of 300. Keeping 12 free below would need y = 300 −
  // 454 − 12 = −166, so the top margin of 12 wins.
  EXPECT_EQ(panel->pos(), QPoint(16, 12)) << "taller than the view";
  // Written straight to the stored offset; the panel moves at the next refresh, which the tap
  // brings. Folded it is 34 high, and 200 + 34 + 12 = 246 fits into 300, so y = 200 holds.
  edit()._geometryPanelOffset = QPointF(16, 200);
  tapHeader();  // collapse: the stored place shows again
  EXPECT_EQ(panel->pos(), QPoint(16, 200));
  tapHeader();
  EXPECT_EQ(panel->pos(), QPoint(16, 12));

  // A drag of the header past the right edge stops at width − 36 − 12.
  const QPointF start = panel->header()->mapToGlobal(QPointF(18, 17));
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    // The header moves with the panel, so the local point is worked out anew for each event from
    // the global one.
    const QPointF local = panel->header()->mapFromGlobal(global);
    QMouseEvent e(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->header(), &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  // This move stays inside the limit: 16 + 200 = 216 is less than 352. The next one asks for 916
  // and is cut to 352.
  send(QEvent::MouseMove, start + QPointF(200, 0), Qt::LeftButton);
  send(QEvent::MouseMove, start + QPointF(900, 40), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPointF(900, 40), Qt::NoButton);
  // The offset is optional, so it must hold a value before it is read below.
  ASSERT_TRUE(edit()._geometryPanelOffset);
  // The stored offset itself is clamped, not just the place where the panel is drawn.
  EXPECT_EQ(edit()._geometryPanelOffset->x(), 400 - 48);
  EXPECT_EQ(panel->x(), 400 - 48);
  EXPECT_TRUE(edit()._geometryPanelExpanded) << "a drag is no tap";
}

TEST_F(GeometryToolsPanelTest, TilesFollowTheSession) {
  const auto session = enter("Polygon");
  ASSERT_TRUE(session);
  GeometryPanelTileButton* merge = panel->tile("合并");
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->objectName(), QStringLiteral("geometry_panel_tile_合并"));
  // The session is changed directly, which does not redraw the panel; setState makes the tiles
  // read the new selection. One feature is too few to merge.
  session->selectOnly(0);
  state().setState();
  EXPECT_FALSE(merge->isEnabled());
  EXPECT_EQ(merge->iconColor(), QColor(0xB9, 0xD3, 0xFF));
  session->toggleSelect(1);
  state().setState();
  EXPECT_TRUE(merge->isEnabled());
  // A running topology task blocks merging but leaves the erase tile usable.
  state().setState([&] { state().topology()._topoBusy = true; });
  EXPECT_FALSE(merge->isEnabled());
  EXPECT_TRUE(panel->tile("擦除")->isEnabled());
  state().setState([&] {
    // Cleared in the same update, so the disabled erase tile below can be put down to the edit
    // flag alone.
    state().topology()._topoBusy = false;
    edit()._editBusy = true;
  });
  EXPECT_FALSE(panel->tile("擦除")->isEnabled());
  // Must be reset before the clicks below, because click() does nothing on a disabled button.
  edit()._editBusy = false;
  state().setState();

  panel->tile("缓冲调整")->click();
  EXPECT_EQ(session->mode, EditMode::bufferAssist);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("点击要缓冲调整的要素"));
  // Two features selected: the manager asks for one.
  panel->tile("洞/部件管理")->click();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("请先选中一个面要素"));
}

}  // namespace
}  // namespace terrakit
