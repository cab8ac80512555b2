// The title bar's toolbars in 3D: the terrain controls and what they change, the signature that
// decides when the title bar is republished, the source menu, and the layer toolbars beside them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QSlider>

#include "core/widgets/toolbar_controls.h"
#include "features/layer_panel/layer_action_catalog.h"
#include "features/map/parts/map_panels_part.h"
#include "features/terrain/online_terrain_store.h"
#include "features/toolbars/title_toolbar.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

// Lets gtest print a QString as readable text in failure messages. It stands in the global
// namespace, where QString itself is declared, because gtest finds PrintTo by argument-dependent
// lookup.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {
namespace {

// Tests reach a toolbar in two ways. build() makes a separate one straight from the current state
// and gives it to the caller, while shown() goes through a publish and returns the one the title
// bar holds. The first suits checks of single controls, the second checks of which row is chosen
// and when it is replaced.
class TitleToolbar3D : public test::MapViewFixture {
public:
  // The case tables arrange through these.
  using MapViewFixture::addDem;
  using MapViewFixture::addRaster;
  using MapViewFixture::addVector;

protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    // The online terrain store outlives the test, so its value is kept here and put back in
    // TearDown. Otherwise the source added below would show up in the menus of later tests.
    _storeBefore = store().value();
    OnlineTerrainSource service;
    service.id = QStringLiteral("o");
    service.name = QStringLiteral("地形o");
    service.tileJsonUrl = QStringLiteral("http://127.0.0.1:9/o.json");
    store().setValue(OnlineTerrainState({service}));
    // The factory returns a null engine, so the tests work on settings and widgets without a real
    // terrain engine.
    part()._engineFactory = [](int, int) { return std::unique_ptr<TerrainEngine>(); };
  }
  void TearDown() override {
    MapViewFixture::TearDown();
    store().setValue(_storeBefore);
  }

  MapTerrain3DPart& part() { return state().terrain3D(); }
  OnlineTerrainStore& store() { return OnlineTerrainStore::instance(); }
  QString sig() { return TitleToolbars::_terrain3DPublishSig(state()); }
  std::unique_ptr<QWidget> build() {
    return std::unique_ptr<QWidget>(TitleToolbars::_build3DToolbarContent(state()));
  }
  // Sets only the flag, inside setState so that the change is announced. It does not go through
  // _toggle3D.
  void enter3D() {
    state().setState([&] { part()._terrain3DOn = true; });
  }
  // Clears both the active layer and the selection. With a layer selected the title bar shows that
  // layer's row, so tests of the plain terrain row call this first.
  void selectNothing() {
    state().setState([&] {
      state().layers().setActive(nullptr);
      state().layers().setSelectedIds({});
    });
  }
  // Ends the frame: the queued publishes land.
  void endFrame() { QCoreApplication::sendPostedEvents(&state(), QEvent::MetaCall); }
  // An empty setState asks for a publish, and endFrame delivers the queued calls at once, without
  // running an event loop. The widget stays with the title bar and may be null, so callers assert
  // it before use.
  QWidget* shown() {
    state().setState();
    endFrame();
    return bus.titleToolbar.value().data();
  }
  // The object names of the row's controls, in order; unnamed controls by their class.
  static QStringList rowNames(QWidget* row) {
    QStringList names;
    for (int i = 0; i < row->layout()->count(); ++i) {
      QWidget* w = row->layout()->itemAt(i)->widget();
      // Spacers hold no widget and are left out of the list.
      if (!w) continue;
      if (qobject_cast<ToolbarSep*>(w)) {
        names << QStringLiteral("|");
      } else if (auto* label = qobject_cast<QLabel*>(w); label && w->objectName().isEmpty()) {
        // Only unnamed labels are listed by text, such as 垂直夸张. A label with an object name, such
        // as the exaggeration value, is listed by that name, so its changing text does not matter.
        names << label->text();
      } else if (!w->objectName().isEmpty()) {
        names << w->objectName();
      } else {
        // The class name from the meta object includes the namespace, hence terrakit::AppIcon in
        // the expected lists.
        names << QString::fromLatin1(w->metaObject()->className());
      }
    }
    return names;
  }

private:
  OnlineTerrainState _storeBefore;
};

TEST_F(TitleToolbar3D, TheRowHoldsTheTerrainControlsInOrder) {
  addDem("d");
  enter3D();
  selectNothing();
  QWidget* row = shown();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->objectName(), QString("toolbar_3d"));
  const QStringList names = rowNames(row);
  EXPECT_EQ(names, (QStringList{"terrakit::AppIcon", "toolbar_3d_sources", "垂直夸张",
                                "toolbar_3d_exaggeration", "toolbar_3d_exaggeration_value", "|",
                                "色带", "toolbar_3d_ramp", "|", "terrakit::AppIcon",
                                "toolbar_3d_azimuth", "terrakit::AppIcon", "toolbar_3d_altitude",
                                "|", "toolbar_3d_drape", "toolbar_3d_reset", "toolbar_3d_exit"}))
      << names.join(", ").toStdString();
  // The two light sliders have no text label beside them, so the tooltips of their icons are what
  // names them.
  QStringList tips;
  for (auto* icon : row->findChildren<AppIcon*>()) tips << icon->toolTip();
  EXPECT_EQ(tips, (QStringList{"", "光源方位角", "光源高度角"}));
  for (QWidget* w : row->findChildren<QWidget*>())
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(row->findChild<ToolbarMoreBtn*>("toolbar_3d_sources")->label(), QString("地形源"));
  EXPECT_EQ(row->findChild<ToolbarBtn*>("toolbar_3d_reset")->label(), QString("复位"));
  EXPECT_EQ(row->findChild<ToolbarBtn*>("toolbar_3d_exit")->label(), QString("退出 3D"));
}

TEST_F(TitleToolbar3D, ExaggerationOffersFifteenStepsFromOneToEight) {
  addDem("d");
  enter3D();
  auto toolbar = build();
  auto* slider = toolbar->findChild<QSlider*>("toolbar_3d_exaggeration");
  auto* value = toolbar->findChild<QLabel*>("toolbar_3d_exaggeration_value");
  ASSERT_TRUE(slider && value);
  // From 1.0 to 8.0 in steps of 0.5 there are 7 / 0.5 + 1 = 15 positions.
  EXPECT_EQ(slider->maximum() - slider->minimum() + 1, 15);
  EXPECT_EQ(value->text(), QString("1.0x"));
  EXPECT_EQ(value->font().weight(), QFont::Bold);
  QStringList texts;
  for (int p = slider->minimum(); p <= slider->maximum(); ++p) {
    slider->setValue(p);
    // Counted from the minimum, so the test does not fix which integers the slider uses: three
    // positions above it is 1.0 + 0.5 * 3 = 2.5. The first pass sets the position the slider
    // already has, which relies on the field starting at 1.0.
    EXPECT_DOUBLE_EQ(part()._terrainExaggeration, 1.0 + 0.5 * (p - slider->minimum()));
    EXPECT_EQ(slider->toolTip(), value->text());
    texts << value->text();
  }
  EXPECT_EQ(texts, (QStringList{"1.0x", "1.5x", "2.0x", "2.5x", "3.0x", "3.5x", "4.0x", "4.5x",
                                "5.0x", "5.5x", "6.0x", "6.5x", "7.0x", "7.5x", "8.0x"}));

  // A value outside the range is shown clamped.
  const struct {
    double exaggeration;
    QString shown;
  } clamped[] = {{12, "8.0x"}, {0.2, "1.0x"}, {2.5, "2.5x"}};
  for (const auto& c : clamped) {
    part()._terrainExaggeration = c.exaggeration;
    // The field is written directly, so a new toolbar is built to read it: 12 shows as 8.0x and
    // 0.2 as 1.0x.
    auto again = build();
    EXPECT_EQ(again->findChild<QLabel*>("toolbar_3d_exaggeration_value")->text(), c.shown);
    EXPECT_EQ(again->findChild<QSlider*>("toolbar_3d_exaggeration")->toolTip(), c.shown);
  }
}

TEST_F(TitleToolbar3D, TheLightSlidersStayInTheirRanges) {
  addDem("d");
  enter3D();
  // The pointer to member lets one loop check both light angles. The last two cases start outside
  // the altitude range, where 2 must show as 5° and 90 as 85°.
  struct Case {
    const char* slider;
    double MapTerrain3DPart::*field;
    double set;  // the field before the toolbar is built
    QString shown;
    double atMin, atMax;
  } cases[] = {
      {"toolbar_3d_azimuth", &MapTerrain3DPart::_terrainLightAzimuthDeg, 315, "315°", 0, 360},
      {"toolbar_3d_altitude", &MapTerrain3DPart::_terrainLightAltitudeDeg, 45, "45°", 5, 85},
      {"toolbar_3d_altitude", &MapTerrain3DPart::_terrainLightAltitudeDeg, 2, "5°", 5, 85},
      {"toolbar_3d_altitude", &MapTerrain3DPart::_terrainLightAltitudeDeg, 90, "85°", 5, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    part().*c.field = c.set;
    auto toolbar = build();
    auto* slider = toolbar->findChild<QSlider*>(c.slider);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->toolTip(), c.shown);
    // Moved to both ends (from wherever the value put it).
    slider->setValue(slider->minimum());
    // A slider signals only when its value changes. With the field at 2 the slider already starts
    // at its minimum of 5, so the first move there may write nothing. Going on to the maximum and
    // back makes both ends real changes, and only those are checked against the field.
    slider->setValue(slider->maximum());
    EXPECT_DOUBLE_EQ(part().*c.field, c.atMax);
    EXPECT_EQ(slider->toolTip(), QString::number(c.atMax) + QStringLiteral("°"));
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(part().*c.field, c.atMin);
    EXPECT_EQ(slider->toolTip(), QString::number(c.atMin) + QStringLiteral("°"));
  }
}

TEST_F(TitleToolbar3D, TheRampDropDownSetsTheIndex) {
  addDem("d");
  enter3D();
  part()._terrainRampIndex = 3;
  auto toolbar = build();
  auto* ramp = toolbar->findChild<QComboBox*>("toolbar_3d_ramp");
  ASSERT_TRUE(ramp);
  QStringList items;
  for (int i = 0; i < ramp->count(); ++i) items << ramp->itemText(i);
  EXPECT_EQ(items, (QStringList{"地形", "光谱", "灰度", "蓝黄"}));
  EXPECT_EQ(ramp->currentText(), QString("蓝黄"));
  const QString before = sig();
  ramp->setCurrentIndex(1);
  // The drop-down writes its index straight to the field, so the order of the entries gives the
  // stored numbers their meaning: 1 is 光谱 and 3 is 蓝黄.
  EXPECT_EQ(part()._terrainRampIndex, 1);
  EXPECT_NE(sig(), before);
  ramp->setCurrentIndex(-1);  // no choice: ignored
  EXPECT_EQ(part()._terrainRampIndex, 1);
}

TEST_F(TitleToolbar3D, TheSignatureFollowsTheSettingsButNotAFractionOfADegree) {
  addDem("d");
  enter3D();
  // The prefix reads as exaggeration 1.0, ramp 0, azimuth 315, altitude 45, then the kind and id
  // of the chosen source and the drape text.
  EXPECT_TRUE(sig().startsWith("3d_1.0_0_315_45_localDem_d_贴地影像：无_false_"))
      << sig().toStdString();
  // Angles enter the signature as whole degrees: 315.4 and 314.6 both give 315, and 45.3 gives 45.
  // Exaggeration, ramp, drape and the chosen source count with every change tried here.
  const struct {
    const char* what;
    std::function<void(MapTerrain3DPart&)> change;
    bool changes;
  } cases[] = {
      {"azimuth +0.4", [](MapTerrain3DPart& t) { t._terrainLightAzimuthDeg += 0.4; }, false},
      {"azimuth -0.4", [](MapTerrain3DPart& t) { t._terrainLightAzimuthDeg -= 0.4; }, false},
      {"altitude +0.3", [](MapTerrain3DPart& t) { t._terrainLightAltitudeDeg += 0.3; }, false},
      {"azimuth +1", [](MapTerrain3DPart& t) { t._terrainLightAzimuthDeg += 1; }, true},
      {"altitude -2", [](MapTerrain3DPart& t) { t._terrainLightAltitudeDeg -= 2; }, true},
      {"exaggeration", [](MapTerrain3DPart& t) { t._terrainExaggeration = 1.5; }, true},
      {"ramp", [](MapTerrain3DPart& t) { t._terrainRampIndex = 2; }, true},
      {"drape", [](MapTerrain3DPart& t) { t._drapeEnabled = true; }, true},
      {"choice", [](MapTerrain3DPart& t) { t._failedDemIds.insert("d"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts back every field the cases touch, so each one is compared with the same start. A case
    // that changes another field needs its reset here too.
    part()._terrainExaggeration = 1;
    part()._terrainRampIndex = 0;
    part()._terrainLightAzimuthDeg = 315;
    part()._terrainLightAltitudeDeg = 45;
    part()._drapeEnabled = false;
    part()._failedDemIds.clear();
    const QString before = sig();
    c.change(part());
    EXPECT_EQ(sig() != before, c.changes) << sig().toStdString();
  }
  // Relies on the "choice" case being last: it leaves d marked as failed, so no source can be
  // chosen and localDem_d has become none_null. A case added after it would clear that mark.
  EXPECT_TRUE(sig().startsWith("3d_1.0_0_315_45_none_null_贴地影像：无_false_"))
      << sig().toStdString();
  // A new raster is a new entry of the source menu.
  const QString before = sig();
  addRaster("img");
  EXPECT_NE(sig(), before);
}

TEST_F(TitleToolbar3D, TheSourceMenuMarksTheChoiceAndChoosingAnEntryActivatesIt) {
  addDem("d1");
  const LRefPtr d2 = addDem("d2");
  // With d2 hidden the terrain comes from d1, which leaves d2 free to be chosen from the menu
  // below.
  state()._setLayerItemVisible(d2, false);
  addRaster("img");
  enter3D();
  auto toolbar = build();
  auto* menu = toolbar->findChild<ToolbarMoreBtn*>("toolbar_3d_sources");
  ASSERT_TRUE(menu);
  QStringList labels;
  for (const ToolbarMoreEntry& e : menu->entries()) labels << e.label;
  // The online source comes first, then the rasters with the newest on top. The check mark stands
  // on the source in use, and the text after the dot gives each entry's state.
  EXPECT_EQ(labels, (QStringList{"地形o · 隐藏", "影像img · 点击启用", "影像d2 · 隐藏",
                                 "✓ 影像d1 · 可用"}));
  // Entry 2 is d2. Choosing it must do three things at once: make the hidden layer visible, pin it
  // as the height source, and make it the raster the terrain uses.
  menu->entries()[2].operation();
  EXPECT_TRUE(d2->visible());
  EXPECT_EQ(part()._pinnedDemId, QString("d2"));
  ASSERT_TRUE(part()._terrain3DRaster);
  EXPECT_EQ(part()._terrain3DRaster->id, QString("d2"));
  // The title bar's toolbar is made again with the new choice.
  selectNothing();
  QWidget* row = shown();
  ASSERT_TRUE(row);
  labels.clear();
  for (const ToolbarMoreEntry& e : row->findChild<ToolbarMoreBtn*>("toolbar_3d_sources")->entries())
    labels << e.label;
  EXPECT_TRUE(labels.contains("✓ 影像d2 · 可用")) << labels.join(", ").toStdString();
}

TEST_F(TitleToolbar3D, ResetAndExitButtons) {
  addDem("d");
  (void)part()._toggle3D();
  // This test enters through _toggle3D, not enter3D, so the exit button is tried on a 3D view that
  // the part itself opened.
  ASSERT_TRUE(part()._terrain3DOn);
  auto toolbar = build();
  // The numbers are arbitrary. What matters is that a camera is stored, because the reset has to
  // clear it.
  part()._lastTerrainCamera = MapTerrain3DPart::Camera{1, 2, 3, 4};
  toolbar->findChild<ToolbarBtn*>("toolbar_3d_reset")->click();
  EXPECT_EQ(state().panels().lastToast, QString("已复位 3D 视角"));
  EXPECT_FALSE(part()._lastTerrainCamera);
  toolbar->findChild<ToolbarBtn*>("toolbar_3d_exit")->click();
  EXPECT_FALSE(part()._terrain3DOn);
}

TEST_F(TitleToolbar3D, OneSelectedLayerGetsItsActionsBesideOrInsteadOfTheTerrainControls) {
  // A layer with heights keeps the terrain controls and adds its own actions after them. Other
  // layers replace the controls with their actions alone. The row's object name carries the layer
  // id, so selecting another layer gives another key.
  const struct {
    const char* what;
    std::function<LRefPtr(TitleToolbar3D&)> add;
    QString key;
    bool terrainControls;
  } cases[] = {
      {"DEM", [](TitleToolbar3D& t) { return t.addDem("d"); }, "toolbar_3d_hybrid_d", true},
      {"vector", [](TitleToolbar3D& t) { return t.addVector("v"); }, "toolbar_3d_layer_v", false},
      {"raster without heights", [](TitleToolbar3D& t) { return t.addRaster("img"); },
       "toolbar_3d_layer_img", false},
  };
  addDem("base");  // keeps a terrain for every case
  enter3D();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LRefPtr entry = c.add(*this);
    // The active layer and the selection change within one setState, so the publish that follows
    // sees them agree. Layers from earlier cases stay in the map, and only the selection decides
    // which row appears.
    state().setState([&] {
      state().layers().setActive(entry);
      state().layers().setSelectedIds({entry->id()});
    });
    QWidget* row = shown();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->objectName(), c.key);
    EXPECT_EQ(row->findChild<ToolbarMoreBtn*>("toolbar_3d_sources") != nullptr, c.terrainControls);
    // Counted from the action catalog, not written as a number, so the test still holds when a
    // layer gains or loses an action.
    const int actions = int(singleLayerActions3D(state(), entry).size());
    const QStringList names = rowNames(row);
    if (c.terrainControls) {
      // The terrain controls, a separator, the layer's actions.
      const qsizetype exit = names.indexOf("toolbar_3d_exit");
      // indexOf gives -1 when the exit button is missing, which would make the positions below
      // meaningless.
      ASSERT_GE(exit, 0);
      ASSERT_GT(actions, 0);
      // exit is an index, so exit + 1 controls end with the exit button, and one separator and the
      // actions follow. With exit at 16 and three actions the row has 16 + 2 + 3 = 21 entries.
      EXPECT_EQ(names.size(), exit + 2 + actions) << names.join(", ").toStdString();
      EXPECT_EQ(names[exit + 1], QString("|"));
    } else {
      EXPECT_EQ(names.size(), actions) << names.join(", ").toStdString();
    }
  }
}

TEST_F(TitleToolbar3D, ADraggedSliderKeepsItsToolbarUntilReleased) {
  addDem("d");
  enter3D();
  selectNothing();
  QWidget* first = shown();
  ASSERT_TRUE(first);
  auto* slider = first->findChild<QSlider*>("toolbar_3d_exaggeration");
  ASSERT_TRUE(slider);
  // Stands for the mouse button held on the handle. Replacing the toolbar now would take the
  // slider away in the middle of the drag.
  slider->setSliderDown(true);
  slider->setValue(slider->value() + 2);
  // Two positions of 0.5 above 1.0. The terrain follows the drag at once, and only the new toolbar
  // is held back.
  EXPECT_DOUBLE_EQ(part()._terrainExaggeration, 2.0);
  // shown() asks for a publish each time, so getting the same widget back proves that it was put
  // off.
  EXPECT_EQ(shown(), first);  // the new toolbar waits
  slider->setValue(slider->value() + 1);
  EXPECT_EQ(shown(), first);
  slider->setSliderDown(false);
  // Only the queue is emptied here, with no setState, so releasing the slider must itself bring on
  // the delayed publish.
  endFrame();
  QWidget* now = bus.titleToolbar.value().data();
  ASSERT_TRUE(now);
  // The old toolbar may already be deleted, so its pointer is compared but no longer followed.
  EXPECT_NE(now, first);
  // The new toolbar shows where the drag ended: 1.0 + 3 * 0.5 = 2.5, not the 2.0 it passed on the
  // way.
  EXPECT_EQ(now->findChild<QLabel*>("toolbar_3d_exaggeration_value")->text(), QString("2.5x"));
}

}  // namespace
}  // namespace terrakit
