// The base-map manager, the XYZ source form, the base-map toolbar and the map view's fit and
// send-to-back operations on base maps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <numbers>

#include "core/app_prefs.h"
#include "core/widgets/app_switch.h"
#include "features/basemaps/builtin_map_sources.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_data.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/basemaps/basemap_manager.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_view_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit::test {
namespace {

// Checks base-map sources from the small helper functions up to the dialogs and the camera. The
// helpers and the source form need no map; the manager and toolbar tests run on a shown map view
// and go through its layer list. Forms and questions close asynchronously, so a test clicks and
// then polls the list until the change has arrived. Redraws are checked by comparing a request
// counter before and after, and storage by reading the preference back. User-defined sources are
// stored, built-in ones are not.
std::shared_ptr<BaseMapSource> userSource(const QString& name, bool visible = false) {
  auto s = std::make_shared<BaseMapSource>();
  s->name = name;
  s->url = QStringLiteral("https://t.example/") + name + QStringLiteral("/{z}/{x}/{y}.png");
  s->userDefined = true;
  s->visible = visible;
  return s;
}

TEST(BaseMapHelpers, FormChecksNamesAndPlaceholders) {
  const QString placeholders = QStringLiteral("URL 必须包含 {z} / {x} / {y} 占位符");
  EXPECT_EQ(xyzSourceFormError(QString(), QStringLiteral("https://a/{z}/{x}/{y}")),
            QStringLiteral("请填写名称"));
  // The three placeholders are each required: this address lacks {y}, the next one {z}, and an
  // empty one lacks all three.
  EXPECT_EQ(xyzSourceFormError(QStringLiteral("a"), QStringLiteral("https://a/{z}/{x}")),
            placeholders);
  EXPECT_EQ(xyzSourceFormError(QStringLiteral("a"), QStringLiteral("https://a/{x}/{y}")),
            placeholders);
  EXPECT_EQ(xyzSourceFormError(QStringLiteral("a"), QString()), placeholders);
  // Just the presence of the placeholders is checked, so their order does not matter and no host
  // is needed.
  EXPECT_EQ(xyzSourceFormError(QStringLiteral("a"), QStringLiteral("{y}{x}{z}")), std::nullopt);
}

TEST(BaseMapHelpers, NamesFindTheirSource) {
  const QList<std::shared_ptr<BaseMapSource>> list{userSource(QStringLiteral("天地图影像")),
                                                   userSource(QStringLiteral("影像")),
                                                   userSource(QStringLiteral("吉林一号"))};
  // The first source also contains this name and comes earlier in the list. The exact match
  // therefore has to be looked for through the whole list before partial ones are tried.
  EXPECT_EQ(baseMapByName(list, QStringLiteral(" 影像 ")), list[1]);        // exact wins
  EXPECT_EQ(baseMapByName(list, QStringLiteral("天地图")), list[0]);        // contains it
  // The search also works the other way round, when the given name is longer than the source's.
  EXPECT_EQ(baseMapByName(list, QStringLiteral("吉林一号卫星")), list[2]);  // contained in it
  // After trimming nothing is left, and an empty text is contained in any name, so it has to be
  // refused before the partial search.
  EXPECT_EQ(baseMapByName(list, QStringLiteral("   ")), nullptr);
  EXPECT_EQ(baseMapByName(list, QStringLiteral("OSM")), nullptr);
}

TEST(BaseMapHelpers, MetadataBoundsBecomeAMercatorBox) {
  // The corners are given in the wrong order, east before west and north before south. The result
  // is still ordered from south-west to north-east.
  const auto box = tileMercatorBoundsFromMeta(Json::parse(R"({"bounds":[10,20,-10,-20]})"));
  ASSERT_TRUE(box);
  const QPointF sw = lngLatToMercator(-10, -20);
  const QPointF ne = lngLatToMercator(10, 20);
  EXPECT_DOUBLE_EQ((*box)[0], sw.x());
  EXPECT_DOUBLE_EQ((*box)[1], sw.y());
  EXPECT_DOUBLE_EQ((*box)[2], ne.x());
  EXPECT_DOUBLE_EQ((*box)[3], ne.y());
  // No bounds, too few numbers, a text among the numbers, or a text in place of the list: each
  // gives no box instead of a partly filled one.
  for (const char* text : {"null", "{}", R"({"bounds":[1,2,3]})", R"({"bounds":[1,2,"3",4]})",
                           R"({"bounds":"1,2,3,4"})"})
    EXPECT_FALSE(tileMercatorBoundsFromMeta(Json::parse(text))) << text;
}

TEST(XyzSourceForm, ChecksOnSubmitAndBuildsAHiddenUserSource) {
  XyzSourceFormDialog add(nullptr);
  EXPECT_EQ(add.titleLabel()->text(), QStringLiteral("添加 XYZ 源"));
  EXPECT_EQ(add.submitButton()->text(), QStringLiteral("添加"));
  EXPECT_EQ(add.maxZoom(), 19);
  EXPECT_FALSE(add.flipY());
  EXPECT_TRUE(add.message().isEmpty());

  // A name made of spaces is trimmed to nothing and counts as missing.
  add.nameField()->setText(QStringLiteral("   "));
  add.urlField()->setPlainText(QStringLiteral("https://a/{z}/{x}/{y}"));
  QTest::mouseClick(add.submitButton(), Qt::LeftButton);
  EXPECT_EQ(add.message(), QStringLiteral("请填写名称"));
  // A refused submit leaves no result, and the dialog can be corrected and submitted again.
  EXPECT_EQ(add.result(), nullptr);

  add.nameField()->setText(QStringLiteral(" 我的源 "));
  add.urlField()->setPlainText(QStringLiteral(" https://a/{z}/{x}.png "));
  QTest::mouseClick(add.submitButton(), Qt::LeftButton);
  EXPECT_EQ(add.message(), QStringLiteral("URL 必须包含 {z} / {x} / {y} 占位符"));
  // Typing leaves the message until the next submit.
  add.urlField()->setPlainText(QStringLiteral(" https://a/{z}/{x}/{y}.png "));
  EXPECT_EQ(add.message(), QStringLiteral("URL 必须包含 {z} / {x} / {y} 占位符"));

  // The zoom value beside the slider follows it at once, without a submit.
  add.maxZoomSlider()->setValue(7);
  EXPECT_EQ(add.maxZoomValue()->text(), QStringLiteral("7"));
  add.flipYSwitch()->click();
  QTest::mouseClick(add.submitButton(), Qt::LeftButton);
  ASSERT_NE(add.result(), nullptr);
  // The reference points into the result the dialog holds, so it may be used as long as add
  // exists.
  const BaseMapSource& s = *add.result();
  EXPECT_EQ(s.name, QStringLiteral("我的源"));
  EXPECT_EQ(s.url, QStringLiteral("https://a/{z}/{x}/{y}.png"));
  EXPECT_EQ(s.maxZoom, 7);
  EXPECT_TRUE(s.flipY);
  // A new source starts hidden, so adding it does not change the map until the user shows it.
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.opacity, 1.0);
  EXPECT_TRUE(s.userDefined);
  EXPECT_FALSE(s.isMbtiles());

  auto initial = userSource(QStringLiteral("旧"));
  initial->maxZoom = 12;
  initial->flipY = true;
  // The same dialog edits when it is given a source: title and button change, and the fields start
  // with the values of that source.
  XyzSourceFormDialog edit(initial);
  EXPECT_EQ(edit.titleLabel()->text(), QStringLiteral("编辑 XYZ 源"));
  EXPECT_EQ(edit.submitButton()->text(), QStringLiteral("保存"));
  EXPECT_EQ(edit.nameField()->text(), QStringLiteral("旧"));
  EXPECT_EQ(edit.urlField()->toPlainText(), initial->url);
  EXPECT_EQ(edit.maxZoomSlider()->value(), 12);
  EXPECT_TRUE(edit.flipYSwitch()->isChecked());
}

class BasemapManager : public ShownMapViewFixture {
protected:
  void SetUp() override {
    ShownMapViewFixture::SetUp();
    // Brings the first paint forward, ahead of the render counts the tests take.
    view->canvas()->repaint();
    QCoreApplication::processEvents();
    // Blocks until the preferences are read, so a late load cannot get in the way of what a test
    // stores.
    AppPrefs::instance().load().waitForFinished();
  }
  void TearDown() override {
    // Closes what a test left open while the view still exists; the base TearDown comes last.
    for (auto* d : view->findChildren<QDialog*>()) d->reject();
    // The service settings and the preferences are shared by the whole process. Without these two
    // resets, one test's sources would turn up in the next.
    BaseMapServiceSettings::setCurrentForTesting(std::nullopt);
    AppPrefs::instance().set(PrefKeys::customBasemaps, Json(""));
    ShownMapViewFixture::TearDown();
  }
  BasemapManagerDialog* openManager() {
    openBasemapManager(state());
    // Opening returns no dialog, so it is looked up among the children of the view.
    return view->findChild<BasemapManagerDialog*>();
  }
  template <typename T>
  T* shown() {
    // Closed dialogs can remain children of the view for a while, so hidden ones are passed over.
    // With several visible, the last one found is returned; with none, null.
    T* found = nullptr;
    for (T* d : view->findChildren<T*>())
      if (d->isVisible()) found = d;
    return found;
  }
  Json stored() {
    const auto text = AppPrefs::instance().getString(PrefKeys::customBasemaps);
    // The sources are kept as one JSON text. A missing or empty preference reads as an empty list,
    // so callers can ask for the size in either case.
    return text && !text->isEmpty() ? Json::parse(text->toStdString()) : Json::array();
  }
  // The tests compare this number before and after a step; its absolute value means nothing to
  // them.
  int renders() { return state().render().renderRequests(); }

  TempDir dir;
};

TEST_F(BasemapManager, AddingPutsAHiddenSourceAtTheEndAndStoresIt) {
  auto* manager = openManager();
  ASSERT_NE(manager, nullptr);
  // The list already holds the built-in sources, so the checks are relative to this size.
  const qsizetype before = state().layers().baseMaps().size();
  ASSERT_EQ(manager->rows().size(), before);
  const int r0 = renders();

  manager->add();
  auto* form = shown<XyzSourceFormDialog>();
  ASSERT_NE(form, nullptr);
  form->nameField()->setText(QStringLiteral("自建"));
  form->urlField()->setPlainText(QStringLiteral("https://tiles.example/{z}/{x}/{y}.png"));
  QTest::mouseClick(form->submitButton(), Qt::LeftButton);
  // The source is inserted after the form has closed, not during the click, so the list is polled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().layers().baseMaps().size() == before + 1; },
                              test::kHangGuardMs));
  const auto added = state().layers().baseMaps().last();
  EXPECT_EQ(added->name, QStringLiteral("自建"));
  EXPECT_FALSE(added->visible);
  EXPECT_TRUE(added->userDefined);
  EXPECT_EQ(manager->rows().size(), before + 1);
  EXPECT_EQ(manager->rows().last()->source(), added);
  // User sources have edit and delete buttons, while the first row, a built-in source, carries a
  // label instead.
  ASSERT_NE(manager->rows().last()->editButton(), nullptr);
  EXPECT_EQ(manager->rows().last()->editButton()->toolTip(), QStringLiteral("编辑"));
  EXPECT_EQ(manager->rows().last()->deleteButton()->toolTip(), QStringLiteral("删除"));
  EXPECT_EQ(manager->rows().first()->builtInLabel()->text(), QStringLiteral("内置"));
  const Json saved = stored();
  // Just the added source is stored, although the list also holds the built-in ones.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "自建");
  EXPECT_EQ(saved[0]["visible"], false);
  EXPECT_EQ(renders(), r0);  // a hidden source at the bottom draws nothing new

  // A cancelled form changes nothing.
  manager->add();
  form = shown<XyzSourceFormDialog>();
  ASSERT_NE(form, nullptr);
  QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return shown<XyzSourceFormDialog>() == nullptr; }, test::kHangGuardMs));
  EXPECT_EQ(state().layers().baseMaps().size(), before + 1);
}

TEST_F(BasemapManager, EditingKeepsPlaceVisibilityAndOpacity) {
  auto source = userSource(QStringLiteral("甲"), /*visible=*/true);
  source->opacity = 0.5;
  // Placed between built-in sources, so that a change of position would show.
  state().layers().insertBaseMap(1, source);
  // The selection refers to the source by its id, which matters once editing replaces the object.
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, source->id});
  auto* manager = openManager();
  const int r0 = renders();

  manager->edit(source);
  auto* form = shown<XyzSourceFormDialog>();
  ASSERT_NE(form, nullptr);
  form->nameField()->setText(QStringLiteral("乙"));
  QTest::mouseClick(form->submitButton(), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return state().layers().baseMaps()[1]->name == QStringLiteral("乙"); },
                      test::kHangGuardMs));
  const auto changed = state().layers().baseMaps()[1];
  // An edit puts a new object into the list instead of changing the old one, so pointers to the
  // old source are stale afterwards.
  EXPECT_NE(changed, source);
  // The form has no fields for visibility and opacity, so they have to be carried over from the
  // old source.
  EXPECT_TRUE(changed->visible);
  EXPECT_EQ(changed->opacity, 0.5);
  EXPECT_EQ(changed->url, source->url);
  // The source is visible, so its change needs a redraw, unlike the hidden one in the test before.
  EXPECT_GT(renders(), r0);
  // The selection follows the changed source.
  ASSERT_TRUE(state().layers().activeSelection());
  EXPECT_EQ(state().layers().activeSelection()->id, changed->id);
  EXPECT_EQ(stored()[0]["name"], "乙");
}

TEST_F(BasemapManager, DeletingAsksFirstAndDropsTheActiveSelection) {
  // The name contains markup. The message below must hold it character by character.
  auto source = userSource(QStringLiteral("<b>丙</b>"));
  state().layers().appendBaseMap(source);
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, source->id});
  auto* manager = openManager();

  // The source was appended, so it is in the last row.
  manager->rows().last()->deleteButton()->click();
  auto* confirm = shown<AppConfirmDialog>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->options().title, QStringLiteral("删除瓦片源"));
  EXPECT_EQ(confirm->options().message, QStringLiteral("确定删除「<b>丙</b>」？"));
  QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return shown<AppConfirmDialog>() == nullptr; }, test::kHangGuardMs));
  // Cancelling leaves both the source and the selection.
  EXPECT_TRUE(state().layers().baseMaps().contains(source));
  EXPECT_TRUE(state().layers().activeSelection().has_value());

  const int r0 = renders();
  // Called directly this time; it asks the same question as the button in the row.
  manager->remove(source);
  confirm = shown<AppConfirmDialog>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->confirmButton()->text(), QStringLiteral("删除"));
  QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().layers().baseMaps().contains(source); },
                              test::kHangGuardMs));
  // The selection would otherwise point to the id of a source that no longer exists.
  EXPECT_FALSE(state().layers().activeSelection().has_value());
  EXPECT_GT(renders(), r0);
  for (const auto* row : manager->rows()) EXPECT_NE(row->source(), source);
}

TEST_F(BasemapManager, ReorderingABuiltInChangesTheOrderOnly) {
  auto* manager = openManager();
  const auto first = state().layers().baseMaps()[0];
  const auto second = state().layers().baseMaps()[1];
  const int r0 = renders();
  // Moves the first source one place down, so the first two change places in the list and in the
  // rows.
  manager->reorder(0, 1);
  EXPECT_EQ(state().layers().baseMaps()[0], second);
  EXPECT_EQ(state().layers().baseMaps()[1], first);
  EXPECT_EQ(manager->rows()[1]->source(), first);
  EXPECT_GT(renders(), r0);
  // The stored list stays empty, because it takes user sources only.
  EXPECT_EQ(stored().size(), 0u);

  state().layers().setBaseMaps({});
  // The list is empty, so even index 0 is out of range here and must not be accessed.
  manager->reorder(0, 0);  // nothing to move
  openBasemapManager(state());
  auto* empty = shown<BasemapManagerDialog>();
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->emptyLabel()->isHidden());
  EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("暂无瓦片源，点击「添加」新建"));
}

TEST_F(BasemapManager, NoRowShowsAKeyAndUnconfiguredBuiltInsLookDisabled) {
  BaseMapServiceSettings settings;
  settings.tileHost = QStringLiteral("https://tiles.example");
  // Each made-up key repeats one letter, so a row that showed it in full would be found by the
  // plain text search below.
  settings.tileToken = QString(64, u'a');
  settings.satelliteHost = QStringLiteral("https://sat.example");
  settings.satelliteAccessKey = QString(32, u'b');
  settings.satelliteToken = QString(32, u'c');
  BaseMapServiceSettings::setCurrentForTesting(settings);
  state().layers().setBaseMaps(presetBaseMaps(settings));
  auto mbtiles = std::make_shared<BaseMapSource>();
  mbtiles->name = QStringLiteral("本地");
  mbtiles->mbtilesPath = QStringLiteral("/data/a.mbtiles");
  state().layers().appendBaseMap(mbtiles);

  auto* manager = openManager();
  const QList<BasemapManagerRow*> rows = manager->rows();
  // Seven presets and the local file appended above.
  ASSERT_EQ(rows.size(), 8);
  for (const BasemapManagerRow* row : rows) {
    const QString text = row->subtitleLabel()->text();
    // Each of the three keys is looked for in each row, not just in the row of its own service.
    for (const QString* key :
         {&settings.tileToken, &settings.satelliteAccessKey, &settings.satelliteToken})
      EXPECT_FALSE(text.contains(*key)) << text.toStdString();
    // The name is greyed out exactly when the source is not available.
    EXPECT_EQ(row->nameLabel()->isEnabled(), row->source()->available)
        << row->source()->name.toStdString();
  }
  // The address is shown in full, with just the value of the token replaced by stars.
  EXPECT_EQ(rows[0]->subtitleLabel()->text(),
            QStringLiteral("https://tiles.example/base/v1/cia/{z}/{x}/{y}?tmsIds=w&format=webp"
                           "&token=****"));
  EXPECT_TRUE(rows[6]->subtitleLabel()->text().endsWith(QStringLiteral("mk=****&tk=****")));
  EXPECT_FALSE(rows[3]->nameLabel()->isEnabled());  // 天地图 has no key here
  // A local source shows a fixed text here, not the path of its file.
  EXPECT_EQ(rows[7]->subtitleLabel()->text(), QStringLiteral("本地 MBTiles"));
}

TEST_F(BasemapManager, ToolbarForAnUnknownNameOffersOnlyTheManager) {
  // The function hands over a widget without a parent, so the unique pointer owns it and deletes
  // it at the end of the test.
  std::unique_ptr<QWidget> content(
      buildOnlineSatelliteToolbarContent(state(), QStringLiteral("没有这个")));
  auto* bar = qobject_cast<OnlineSatelliteToolbar*>(content.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), QStringLiteral("toolbar_online_satellite_没有这个"));
  // With no source of that name the chip falls back to a general title, and the buttons that need
  // a source are disabled.
  EXPECT_EQ(bar->chip()->text(), QStringLiteral("卫星影像"));
  EXPECT_FALSE(bar->visibilityButton()->isEnabled());
  EXPECT_FALSE(bar->fitButton()->isEnabled());
  EXPECT_FALSE(bar->infoButton()->isEnabled());
  EXPECT_FALSE(bar->sendToBackButton()->isEnabled());
  EXPECT_TRUE(bar->manageButton()->isEnabled());
  bar->manageButton()->click();
  EXPECT_NE(shown<BasemapManagerDialog>(), nullptr);

  // While an edit session runs the manager stays closed.
  auto layer = makeLayer(QStringLiteral("e"));
  state().edit()._editSession = std::make_shared<EditSession>(layer);
  // This toolbar is built after the edit session has started and for a source that exists. Fitting
  // is therefore possible, and the manager button alone is checked as disabled.
  std::unique_ptr<QWidget> editing(
      buildOnlineSatelliteToolbarContent(state(), state().layers().baseMaps()[0]->name));
  auto* editingBar = qobject_cast<OnlineSatelliteToolbar*>(editing.get());
  ASSERT_NE(editingBar, nullptr);
  EXPECT_TRUE(editingBar->fitButton()->isEnabled());
  EXPECT_FALSE(editingBar->manageButton()->isEnabled());
  state().edit()._editSession.reset();
}

TEST_F(BasemapManager, ToolbarFlipsVisibilityAndSendsToTheBack) {
  auto source = userSource(QStringLiteral("自建影像"));
  // Inserted at the front of the list, so sending it to the back really moves it.
  state().layers().insertBaseMap(0, source);
  std::unique_ptr<QWidget> content(
      buildOnlineSatelliteToolbarContent(state(), QStringLiteral("自建影像")));
  auto* bar = qobject_cast<OnlineSatelliteToolbar*>(content.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->chip()->text(), QStringLiteral("自建影像"));
  EXPECT_EQ(bar->visibilityButton()->text(), QStringLiteral("显示"));
  std::shared_ptr<BaseMapSource> infoOf;
  // The toolbar passes the request on as a signal with the source and does not open the
  // information itself.
  QObject::connect(bar, &OnlineSatelliteToolbar::tileInfoRequested,
                   [&](const std::shared_ptr<BaseMapSource>& s) { infoOf = s; });
  bar->infoButton()->click();
  EXPECT_EQ(infoOf, source);

  const int r0 = renders();
  state().terrain3D()._terrain3DOn = true;  // the drape is renewed in 3D only
  const int drape = state().terrain3D()._drapeEpoch;
  bar->visibilityButton()->click();
  // 3D mode is switched off again before the later steps, which only count ordinary redraws.
  state().terrain3D()._terrain3DOn = false;
  EXPECT_TRUE(source->visible);
  EXPECT_GT(renders(), r0);
  EXPECT_GT(state().terrain3D()._drapeEpoch, drape);

  const int r1 = renders();
  bar->sendToBackButton()->click();
  // The end of the list is the back of the map.
  EXPECT_EQ(state().layers().baseMaps().last(), source);
  EXPECT_GT(renders(), r1);
  // A copy of the order, to compare with after the two calls that should do nothing.
  const QList<std::shared_ptr<BaseMapSource>> order = state().layers().baseMaps();
  const int r2 = renders();
  // A source already at the back, and one that is not in the list, cause neither a change of order
  // nor a redraw.
  sendBaseMapToBack(state(), source);  // already last
  sendBaseMapToBack(state(), userSource(QStringLiteral("不在列表")));
  EXPECT_EQ(state().layers().baseMaps(), order);
  EXPECT_EQ(renders(), r2);
}

TEST_F(BasemapManager, FittingUsesTheMbtilesBoundsElseTheWholeWorld) {
  const QString path = dir.file(QStringLiteral("world.mbtiles"));
  // The writer returns an error text, so an empty one means that the file was written.
  ASSERT_TRUE(writeGdalMbtiles(path, QColor(10, 120, 200), {}).isEmpty());
  BaseMapSource file;
  file.mbtilesPath = path;
  // Starts the camera away from both targets, so each fit has to move it.
  state().camera().jumpTo({.focus = QPointF(-1, -1)});
  fitBaseMapSource(state(), file);
  // The fit is animated on the fixture's clock, so time is advanced past its end before the focus
  // is read.
  clock.advance(2000);
  // The focus is in radians on the Mercator plane: 116 degrees east is about 2.02. The tolerance
  // of 0.05 is nearly three degrees.
  EXPECT_NEAR(state().camera().focus().x(), 116.0 * std::numbers::pi / 180, 0.05);

  // An online source has no bounds of its own, so the whole world is fitted and the focus lands on
  // the origin.
  fitBaseMapSource(state(), *userSource(QStringLiteral("在线")));
  clock.advance(2000);
  EXPECT_NEAR(state().camera().focus().x(), 0, 1e-9);
  EXPECT_NEAR(state().camera().focus().y(), 0, 1e-9);
}

}  // namespace
}  // namespace terrakit::test
