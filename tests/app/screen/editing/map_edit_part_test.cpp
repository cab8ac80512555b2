// The edit session's life on the map: entering (with every attribute record read first),
// applying atomically, leaving, undo and redo, the busy guard and the mode switch.
#include "screen/editing/map_edit_part.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstring>

#include "core/mivo/mivo_error.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_exit_dialog.h"
#include "features/editing/edit_session.h"
#include "features/editing/edit_workbench_state.h"
#include "features/layers/layer_areas.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/tools/edit_tool.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

using test::settle;

// Every toast the map view shows is also logged; this keeps the texts in order.
class ToastLog {
public:
  // Qt's message handler is a plain function for the whole process and carries no data of its own,
  // so it reaches the list through a static pointer. That pointer is set before the handler goes
  // in. Only one log may live at a time: a second would take over the pointer and clear it when it
  // ends.
  ToastLog() {
    s_texts = &texts;
    _previous = qInstallMessageHandler(&ToastLog::handle);
  }
  ~ToastLog() {
    // The former handler goes back first, so no message reaches this one after the pointer is
    // cleared.
    qInstallMessageHandler(_previous);
    s_texts = nullptr;
  }
  bool has(const QString& text) const { return texts.contains(text); }
  QStringList texts;

private:
  // Toasts arrive as info messages. While a log lives, messages of other types are dropped and
  // nothing is passed on to the former handler.
  static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtInfoMsg && s_texts) *s_texts << message;
  }
  static inline QStringList* s_texts = nullptr;
  QtMessageHandler _previous = nullptr;
};

const QString kBusy = QStringLiteral("正在处理几何编辑，请稍候");
const QString kApplied = QStringLiteral("已应用到当前图层，可通过导出保存文件");

class MapEditPartTest : public test::MapViewFixture {
protected:
  MapEditPart& edit() { return state().edit(); }
  MapPanelsPart& panels() { return state().panels(); }

  // Two squares near (116°E, 40°N) with long decimals, in memory with one record each.
  std::shared_ptr<MapLayer> addSquares(const QString& id = QStringLiteral("sq")) {
    // The coordinates have far more digits than a 32-bit float can hold, so a detour through
    // float32 would show when they are compared bit for bit after an apply.
    auto data = std::make_shared<LayerData>(
        packLngLatLayer({{boxRing(116.123456789012345, 40.000000123456789, 116.133456789012345,
                                  40.010000987654321)},
                         {boxRing(116.2000000001, 40.1000000002, 116.2100000003, 40.1100000004)}}));
    data->attrs = {AttrMap{{QStringLiteral("id"), QStringLiteral("a")}},
                   AttrMap{{QStringLiteral("id"), QStringLiteral("b")}}};
    auto layer = std::make_shared<MapLayer>(id, QStringLiteral("小班"), QColor(Qt::red), data);
    state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
    return layer;
  }

  // Returns whatever session is open afterwards, which is null when entering failed, so callers
  // assert on it first. Their shared pointer also keeps the session readable after the edit part
  // has let go of it.
  std::shared_ptr<EditSession> enter(const std::shared_ptr<MapLayer>& layer) {
    settle(edit()._enterEdit(layer));
    return edit()._editSession;
  }

  // Moves vertex 2 of working feature 0 by a small step: one geometry command.
  static void moveOneVertex(EditSession& s) {
    // The command takes the state before and the state after, so the vertex is moved on a clone of
    // its own and before stays as it was. The step of 1e-5° is about 0.85 m at 40°N. Afterwards
    // the session is dirty, with one step to undo.
    EditableFeature before = s.working[0].clone();
    EditableFeature after = before.clone();
    after.rings[0][2].moveTo(after.rings[0][2].x() + 1e-5, after.rings[0][2].y());
    s.apply(std::make_unique<GeometryEditCmd>(0, before, after, QStringLiteral("移动顶点")));
  }
};

// ---- entering ----------------------------------------------------------------------------

TEST_F(MapEditPartTest, EnteringReadsEveryMissingRecordAndRefusesASecondPress) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("squares.gpkg"));
  ASSERT_EQ(test::writeSquares(path, "GPKG", {QStringLiteral("layer")}, 3), QString());
  // The ids are read back from the file instead of assumed, because they tie each feature of the
  // layer to its record.
  Int64Array fids;
  for (const test::ReferenceFeature& f : test::readReference(path, 0)) fids << f.fid;
  ASSERT_EQ(fids.size(), 3);

  // Feature 0's record is packed, 1 and 2 wait in the file: a partly loaded list.
  LayerDataOptions o;
  o.srcFid = fids;
  auto data = std::make_shared<LayerData>(packLngLatLayer({{boxRing(116, 40, 116.005, 40.005)},
                                                           {boxRing(116.01, 40, 116.015, 40.005)},
                                                           {boxRing(116.02, 40, 116.025, 40.005)}},
                                                          QStringLiteral("Polygon"), o));
  // One record for three features marks the other two as not yet read. The text "packed" is not
  // one of the names expected from the file, so the check further down shows that a loaded record
  // is kept and not read again.
  data->attrs = {AttrMap{{QStringLiteral("name"), QStringLiteral("packed")}}};
  auto layer = std::make_shared<MapLayer>(QStringLiteral("f"), QStringLiteral("文件"),
                                          QColor(Qt::red), data);
  layer->sourcePath = path;

  ToastLog log;
  // Both calls are made before anything is settled, so the first is still preparing when the
  // second comes. The second is refused with a future that is already finished.
  const QFuture<void> first = edit()._enterEdit(layer);
  const QFuture<void> second = edit()._enterEdit(layer);
  EXPECT_TRUE(second.isFinished());
  EXPECT_TRUE(log.has(QStringLiteral("正在准备编辑，请稍候")));
  EXPECT_TRUE(log.has(QStringLiteral("正在准备属性…")));
  settle(first);

  ASSERT_TRUE(edit().hasSession());
  EXPECT_FALSE(edit()._editPreparing);
  EXPECT_EQ(edit()._editSession->mode, EditMode::select);
  EXPECT_TRUE(edit()._geometryPanelExpanded);
  EXPECT_EQ(panels().lastToast, QStringLiteral("已进入编辑：文件"));
  EXPECT_EQ(*data->attrsAt(0), (AttrMap{{QStringLiteral("name"), QStringLiteral("packed")}}));
  for (int i = 1; i < 3; ++i) {
    // attrsAt gives null for a record that is not loaded, so this comes before the value is read.
    ASSERT_TRUE(data->attrsAt(i)) << i;
    EXPECT_EQ(data->attrsAt(i)->value(QStringLiteral("name")), QStringLiteral("f%1").arg(i));
  }

  // A second layer while the session is open.
  settle(edit()._enterEdit(addSquares()));
  EXPECT_EQ(panels().lastToast, QStringLiteral("请先应用或放弃当前编辑"));
  // The refused call must leave the first session in place.
  EXPECT_EQ(edit()._editSession->layer, layer);
}

TEST_F(MapEditPartTest, EnteringFailsWhenARecordCannotBeRead) {
  // Each case takes away one of the two things needed to read a record: the file, or the ids that
  // say which record belongs to which feature. The layer has no records at all, so entering has to
  // read them.
  struct Case {
    const char* what;
    bool fileExists;
    bool idPerFeature;
  } cases[] = {{"source file gone", false, true}, {"feature ids missing", true, false}};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("one.gpkg"));
  ASSERT_EQ(test::writeSquares(path, "GPKG", {QStringLiteral("layer")}, 2), QString());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerDataOptions o;
    if (c.idPerFeature) o.srcFid = {1, 2};
    auto data = std::make_shared<LayerData>(packLngLatLayer(
        {{boxRing(116, 40, 116.005, 40.005)}, {boxRing(116.01, 40, 116.015, 40.005)}},
        QStringLiteral("Polygon"), o));
    auto layer = std::make_shared<MapLayer>(QStringLiteral("x"), QStringLiteral("坏"),
                                            QColor(Qt::red), data);
    layer->sourcePath = c.fileExists ? path : dir.filePath(QStringLiteral("gone.gpkg"));

    settle(edit()._enterEdit(layer));
    EXPECT_FALSE(edit().hasSession());
    // A failure has to end the preparing state just as a success does, or the layer could not be
    // tried again.
    EXPECT_FALSE(edit()._editPreparing);
    EXPECT_TRUE(panels().lastToast.startsWith(QStringLiteral("进入编辑失败：")))
        << panels().lastToast.toStdString();
    EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  }
}

TEST_F(MapEditPartTest, WorkingSetNoticeAboveTwoThousandFeatures) {
  // 2000 is the last count without the notice and 2001 the first with it.
  for (const auto& [count, notice] : {std::pair{2000, false}, std::pair{2001, true}}) {
    SCOPED_TRACE(count);
    std::vector<test::LngLatFeature> points;
    for (int i = 0; i < count; ++i) points.push_back({{{{116 + i * 1e-4, 40}}}});
    auto data = std::make_shared<LayerData>(packLngLatLayer(points, QStringLiteral("Point")));
    auto layer = std::make_shared<MapLayer>(QStringLiteral("p"), QStringLiteral("点"),
                                            QColor(Qt::red), data);
    // A new log for each count, so a notice given for one cannot be taken for the other's.
    ToastLog log;
    ASSERT_TRUE(enter(layer));
    EXPECT_EQ(log.has(QStringLiteral("正在准备编辑工作集…")), notice);
    // The panel opened by itself for the polygon layer above; for points it stays closed.
    EXPECT_FALSE(edit()._geometryPanelExpanded);
    // An open session would refuse the next count's layer.
    edit()._discardEdit();
  }
}

// ---- applying ----------------------------------------------------------------------------

TEST_F(MapEditPartTest, UnchangedApplyEndsTheSessionWithoutMarkingTheLayer) {
  const auto layer = addSquares();
  const std::shared_ptr<LayerData> before = layer->data;
  ASSERT_TRUE(enter(layer));
  settle(edit()._commitEdit());
  EXPECT_FALSE(edit().hasSession());
  EXPECT_FALSE(edit()._editBusy);
  EXPECT_EQ(panels().lastToast, kApplied);
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);
  // Pointers are compared: without edits the layer keeps the very same data object, not an equal
  // copy.
  EXPECT_EQ(layer->data, before);
  EXPECT_FALSE(state().layers().isEditedNotExported(layer->id));
}

TEST_F(MapEditPartTest, ChangedApplySwapsDataKeepsUntouchedCoordinatesAndDropsDerivedState) {
  const auto layer = addSquares();
  // Everything derived from the old features is filled in first, so the checks below can tell what
  // the apply dropped, kept or made again. The label anchors are made-up numbers that no real
  // feature here could give.
  layer->filterMask = QList<bool>{true, false};
  layer->featureColors = QList<int>{1, 2};
  layer->classification = LayerClassification{QStringLiteral("id"), {}};
  layer->filterSpec = Json::object();
  layer->labelConfig = LabelConfig{};
  layer->labelAnchors = Float32Array{0, 0, 1, 1};
  layer->labelTexts = QStringList{QStringLiteral("a"), QStringLiteral("b")};
  // Holding the old data also keeps its address from being used again, so the pointer comparison
  // after the apply is reliable.
  const std::shared_ptr<LayerData> old = layer->data;
  const Float64Array oldXY = old->srcXY;

  const auto session = enter(layer);
  ASSERT_TRUE(session);
  moveOneVertex(*session);
  settle(edit()._commitEdit());

  EXPECT_FALSE(edit().hasSession());
  EXPECT_EQ(panels().lastToast, kApplied);
  ASSERT_NE(layer->data, old);
  const LayerData& now = *layer->data;
  EXPECT_EQ(now.featureCount, 2);
  EXPECT_EQ(now.attrs.size(), 2);
  EXPECT_EQ(now.attrs[1].value(QStringLiteral("id")), QStringLiteral("b"));
  ASSERT_EQ(now.srcXY.size(), oldXY.size());
  // Vertex 2 of feature 0 moved; every other float64 coordinate is the very one read.
  for (qsizetype k = 0; k < oldXY.size(); ++k) {
    // srcXY holds x and y in turn, so vertex 2 is at 2 × 2 = 4 and 5. Feature 0 comes first, so no
    // offset is added.
    if (k == 4 || k == 5) continue;
    // Bits are compared, with no tolerance: even a conversion there and back that changes the last
    // digit must fail.
    EXPECT_EQ(std::memcmp(&now.srcXY[k], &oldXY[k], sizeof(double)), 0) << k;
  }
  EXPECT_NE(now.srcXY[4], oldXY[4]);
  EXPECT_TRUE(state().layers().isEditedNotExported(layer->id));
  EXPECT_FALSE(layer->filterMask);
  EXPECT_FALSE(layer->featureColors);
  EXPECT_FALSE(layer->classification);
  EXPECT_TRUE(layer->filterSpec.is_null());
  // The labels stay switched on: their anchors and texts are made again for the new features.
  EXPECT_TRUE(layer->labelConfig);
  ASSERT_TRUE(layer->labelAnchors && layer->labelTexts);
  // Two features with an x and a y each give four numbers.
  EXPECT_EQ(layer->labelAnchors->size(), 4);
  EXPECT_NE(*layer->labelAnchors, (Float32Array{0, 0, 1, 1}));
  EXPECT_EQ(layer->labelTexts->size(), 2);
}

TEST_F(MapEditPartTest, FailedApplyKeepsTheOldDataAndTheSessionWithItsEdits) {
  // pack takes the place of the session's real packing. The first case delivers an exception
  // through the future; the second delivers data that arrives normally but is incomplete. Both
  // have to fail before the layer is touched.
  struct Case {
    const char* what;
    std::function<QFuture<LayerData>(EditSession&)> pack;
  } cases[] = {
      {"packing fails",
       [](EditSession&) {
         return QtFuture::makeExceptionalFuture<LayerData>(
             std::make_exception_ptr(MivoError(QStringLiteral("内存不足"))));
       }},
      {"packed data lacks its float64 coordinates",
       [](EditSession& s) {
         // Packed in the normal way and then stripped, so the future itself succeeds and the apply
         // has to notice the missing coordinates.
         LayerData d =
             packEditableFeatures({s.working[0], s.working[1]}, s.fieldNames, s.geometryType, 4326);
         d.srcXY.clear();
         return QtFuture::makeReadyFuture(std::move(d));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto layer = addSquares(QString::fromUtf8(c.what));
    const std::shared_ptr<LayerData> old = layer->data;
    // A successful apply drops the mask, so finding it afterwards shows that the failed one had
    // not begun to change the layer.
    layer->filterMask = QList<bool>{true, true};
    const auto session = enter(layer);
    ASSERT_TRUE(session);
    moveOneVertex(*session);
    // Kept to show that the edit itself survives, not just its undo step.
    const EditableFeature moved = session->working[0];
    edit()._packSession = c.pack;

    settle(edit()._commitEdit());
    EXPECT_TRUE(panels().lastToast.startsWith(QStringLiteral("应用编辑失败：")))
        << panels().lastToast.toStdString();
    EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
    EXPECT_EQ(edit()._editSession, session);
    EXPECT_FALSE(edit()._editBusy);
    EXPECT_EQ(session->undoStack.size(), 1u);
    EXPECT_EQ(session->working[0].rings, moved.rings);
    EXPECT_EQ(layer->data, old);
    EXPECT_TRUE(layer->filterMask);
    EXPECT_FALSE(state().layers().isEditedNotExported(layer->id));

    // A retry with the real packing succeeds.
    edit()._packSession = nullptr;
    settle(edit()._commitEdit());
    EXPECT_FALSE(edit().hasSession());
    EXPECT_NE(layer->data, old);
  }
}

TEST_F(MapEditPartTest, BackfillSetsExactTotalsAndStopsWhenTheDataWasReplaced) {
  const auto layer = addSquares();
  const auto session = enter(layer);
  ASSERT_TRUE(session);
  moveOneVertex(*session);
  // Packing carries the old totals; the back-fill replaces them.
  auto data = std::make_shared<LayerData>(
      packEditableFeatures({session->working[0], session->working[1]}, session->fieldNames,
                           session->geometryType, 4326));
  // The back-fill writes only into data the layer still holds, so the new data has to be in place
  // before the call.
  layer->data = data;
  // Only a rise is checked, since entering and other steps may have pushed statistics already.
  const int pushes = state().render().statsPushes();
  settle(edit()._backfillCommittedArea(session, layer, data));
  // Two squares of about 0.01° × 0.01° near 40°N: some 950 000 m² each.
  EXPECT_GT(data->geodesicAreaM2, 1.5e6);
  // The two squares together come to about 1.9 million m², between the two bounds.
  EXPECT_LT(data->geodesicAreaM2, 2.5e6);
  EXPECT_GT(state().render().statsPushes(), pushes);

  // The layer still holds data, so this copy stands for data that has been replaced. Its total of
  // 0 would change if the back-fill wrote without checking.
  auto stale = std::make_shared<LayerData>(*data);
  stale->geodesicAreaM2 = 0;
  const QFuture<void> late = edit()._backfillCommittedArea(session, layer, stale);
  settle(late);
  EXPECT_EQ(stale->geodesicAreaM2, 0) << "the layer holds other data";
}

TEST_F(MapEditPartTest, BackfillOfALargeLayerKeepsTheExactEllipsoidalTotal) {
  // More features than the exact per-step totals take: the per-feature areas give the total,
  // and no approximation (a sphere, 0.3 % high at 30°N) replaces it afterwards.
  std::vector<test::LngLatFeature> squares;
  // 2001 squares, 50 to a row. Their sides are 0.001° and their spacing 0.002°, so none touch. The
  // last one, i = 2000, stands alone at x = 117, y = 30 + 40 × 0.002 = 30.08.
  for (int i = 0; i < 2001; ++i) {
    const double x = 117 + (i % 50) * 0.002, y = 30 + (i / 50) * 0.002;
    squares.push_back({boxRing(x, y, x + 0.001, y + 0.001)});
  }
  auto layer =
      std::make_shared<MapLayer>(QStringLiteral("big"), QStringLiteral("大"), QColor(Qt::red),
                                 std::make_shared<LayerData>(packLngLatLayer(squares)));
  state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
  const auto session = enter(layer);
  ASSERT_TRUE(session);
  // A copy with its total set to zero, so the total checked below can come only from the
  // back-fill.
  auto data = std::make_shared<LayerData>(*layer->data);
  data->geodesicAreaM2 = 0;
  layer->data = data;
  settle(edit()._backfillCommittedArea(session, layer, data));
  const Float64Array exact = computeLayerFeatureGeodesicAreaM2Async(*data).result();
  ASSERT_EQ(exact.size(), 2001);
  // The tolerance is one part in a million. The sphere's 0.3 % would be 3000 times as much, so an
  // approximate total cannot pass.
  EXPECT_NEAR(data->geodesicAreaM2, sumPositiveFinite(exact), 1e-6 * data->geodesicAreaM2);
}

// ---- leaving -----------------------------------------------------------------------------

TEST_F(MapEditPartTest, LeavingWithoutChangesDiscardsAtOnce) {
  const auto layer = addSquares();
  ASSERT_TRUE(enter(layer));
  bool asked = false;
  // The hook answers cancel, so a question asked by mistake would also leave the session open and
  // fail the later checks.
  edit()._askEditExit = [&] {
    asked = true;
    return QtFuture::makeReadyFuture(EditExitChoiceKind::cancel);
  };
  // A sketch that was begun is not a change to the features: it and the hover snap are cleared
  // without a question.
  edit()._sketchPoints = {QPointF(0, 0)};
  state().render()._hoverSnap = SnapResult{QPointF(1, 1), SnapKind::segment};
  settle(edit()._confirmDiscardEdit());
  EXPECT_FALSE(asked);
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  EXPECT_FALSE(state().render()._hoverSnap);
  EXPECT_FALSE(edit().hasSession());
  EXPECT_EQ(panels().lastToast, QStringLiteral("已放弃编辑"));
}

TEST_F(MapEditPartTest, LeaveDialogAnswersCancelDiscardOrApply) {
  view->resize(800, 600);
  view->show();
  // The button's text is also the key by which the loop finds it. The flags say whether the
  // session stays open and whether the layer gets new data.
  struct Case {
    const char* button;
    bool sessionKept;
    bool dataReplaced;
  } cases[] = {{"取消", true, false}, {"放弃编辑", false, false}, {"应用编辑", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const auto layer = addSquares();
    const std::shared_ptr<LayerData> old = layer->data;
    const auto session = enter(layer);
    ASSERT_TRUE(session);
    // Without a change the session would be discarded at once and no dialog would open.
    moveOneVertex(*session);

    // The future stays pending until the dialog is answered, so it is settled only after the
    // click.
    const QFuture<void> leaving = edit()._confirmDiscardEdit();
    EditExitDialog* dialog = nullptr;
    // The dialog may be a window of its own or a child of the view, so both places are searched.
    // Among the windows only a visible one counts, which passes over a dialog already closed in an
    // earlier round.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<EditExitDialog*>(w); d && d->isVisible()) dialog = d;
    if (!dialog) dialog = view->findChild<EditExitDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("退出编辑？"));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(dialog->discardButton()->text(), QStringLiteral("放弃编辑"));
    EXPECT_EQ(dialog->applyButton()->text(), QStringLiteral("应用编辑"));
    QPushButton* pick = nullptr;
    for (QPushButton* b : {dialog->cancelButton(), dialog->discardButton(), dialog->applyButton()})
      if (b->text() == QString::fromUtf8(c.button)) pick = b;
    ASSERT_TRUE(pick);
    pick->click();
    // For the apply button this also covers the packing, so the layer's data can be compared right
    // afterwards.
    settle(leaving);

    EXPECT_EQ(edit()._editSession == session, c.sessionKept);
    if (c.sessionKept) {
      EXPECT_EQ(session->undoStack.size(), 1u);
    }
    EXPECT_EQ(layer->data != old, c.dataReplaced);
    // Only the cancel round gets here with a session. Left open, it would refuse the next round's
    // layer.
    if (edit().hasSession()) edit()._discardEdit();
  }
}

TEST_F(MapEditPartTest, TableRowsFollowTheWorkingList) {
  const auto layer = addSquares();
  const auto session = enter(layer);
  ASSERT_TRUE(session);
  // Replacing feature 0 by an empty list deletes it, so b moves to index 0.
  session->apply(std::make_unique<ReplaceFeaturesCmd>(QMap<int, QList<EditableFeature>>{{0, {}}},
                                                      QStringLiteral("删除要素")));
  // The new feature has b's shape and a record of its own; it is appended at index 1.
  EditableFeature added = session->working[0].clone();
  added.attrs = {{QStringLiteral("id"), QStringLiteral("c")}};
  session->apply(std::make_unique<AddFeatureCmd>(added));

  AttributeTableSource rows = panels()._tableSource(layer);
  // The layer itself also has two records, so the count proves little. The names b and c show that
  // the rows come from the working list.
  ASSERT_EQ(rows.rowCount, 2);
  EXPECT_EQ(rows.record(0).value(QStringLiteral("id")), QStringLiteral("b"));
  EXPECT_EQ(rows.record(1).value(QStringLiteral("id")), QStringLiteral("c"));
  ASSERT_TRUE(rows.recordIfLoaded(1));
  EXPECT_EQ(rows.recordIfLoaded(1)->value(QStringLiteral("id")), QStringLiteral("c"));
  // Another layer keeps its own rows.
  const auto other = addSquares(QStringLiteral("other"));
  EXPECT_EQ(panels()._tableSource(other).record(0).value(QStringLiteral("id")),
            QStringLiteral("a"));

  edit()._discardEdit();
  // After the discard the source is asked for again, and row 0 is the layer's own a once more.
  rows = panels()._tableSource(layer);
  ASSERT_EQ(rows.rowCount, 2);
  EXPECT_EQ(rows.record(0).value(QStringLiteral("id")), QStringLiteral("a"));
}

// ---- history, busy guard, modes ----------------------------------------------------------

TEST_F(MapEditPartTest, UndoWhileSketchingRemovesTheLastSketchPointOnly) {
  const auto session = enter(addSquares());
  ASSERT_TRUE(session);
  moveOneVertex(*session);
  // The mode is switched before the points are set, because a switch clears the sketch.
  edit()._setEditMode(EditMode::createPolygon);
  edit()._sketchPoints = {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1)};

  edit()._editUndo();
  EXPECT_EQ(edit()._sketchPoints, (QList<QPointF>{QPointF(0, 0), QPointF(1, 0)}));
  // The vertex move is still in the history: this undo took a sketch point and went no further.
  EXPECT_EQ(session->undoStack.size(), 1u);

  // Without sketch points undo and redo move through the history.
  edit()._sketchPoints.clear();
  // Read after the sketch undo, so only the next two calls count. One undo and one redo raise it
  // by one each.
  const int revision = edit()._editAttrFormRevision;
  edit()._editUndo();
  EXPECT_EQ(session->undoStack.size(), 0u);
  edit()._editRedo();
  EXPECT_EQ(session->undoStack.size(), 1u);
  EXPECT_EQ(edit()._editAttrFormRevision, revision + 2);
}

TEST_F(MapEditPartTest, BusyRefusesEveryChangeAndChangesNothing) {
  const auto layer = addSquares();
  const auto session = enter(layer);
  ASSERT_TRUE(session);
  moveOneVertex(*session);
  // Takes the guard as a running operation would. It is held through the whole loop.
  ASSERT_TRUE(edit()._beginEditAsyncOp());

  const std::pair<const char*, std::function<void()>> actions[] = {
      {"undo", [&] { edit()._editUndo(); }},
      {"redo", [&] { edit()._editRedo(); }},
      {"mode", [&] { edit()._setEditMode(EditMode::vertex); }},
      {"discard", [&] { edit()._discardEdit(); }},
      {"leave", [&] { settle(edit()._confirmDiscardEdit()); }},
      {"apply", [&] { settle(edit()._commitEdit()); }},
      {"second operation", [&] { EXPECT_FALSE(edit()._beginEditAsyncOp()); }},
  };
  for (const auto& [what, act] : actions) {
    SCOPED_TRACE(what);
    // Every refusal gives the same text, so without clearing it an action that said nothing would
    // pass on the toast of the one before.
    panels().lastToast.clear();
    act();
    EXPECT_EQ(panels().lastToast, kBusy);
    EXPECT_EQ(edit()._editSession, session);
    EXPECT_EQ(session->undoStack.size(), 1u);
    EXPECT_EQ(session->mode, EditMode::select);
    // A refused action must not release a guard that it did not take.
    EXPECT_TRUE(edit()._editBusy);
  }

  edit()._endEditAsyncOp(session);
  EXPECT_FALSE(edit()._editBusy);
  // Ending an operation of a session that is gone touches nothing.
  ASSERT_TRUE(edit()._beginEditAsyncOp());
  // This session is for the same layer but is not the open one. The session object decides, not
  // the layer, so an operation that ends late cannot free the guard of a newer session.
  edit()._endEditAsyncOp(std::make_shared<EditSession>(layer));
  EXPECT_TRUE(edit()._editBusy);
}

TEST_F(MapEditPartTest, ModeSwitchClearsVerticesSketchAndDragButKeepsTheSelection) {
  const auto session = enter(addSquares());
  ASSERT_TRUE(session);
  // Selecting a vertex selects its feature as well, here feature 0. That selection outlasts the
  // switch while the vertex goes.
  session->selectOnlyVertex(0, 0, 1);
  edit()._sketchPoints = {QPointF(0, 0)};
  edit()._editAttrPanelShown = true;
  edit()._editDrag.dragging = true;

  edit()._setEditMode(EditMode::move);
  EXPECT_EQ(session->mode, EditMode::move);
  EXPECT_TRUE(session->vertexSelection.isEmpty());
  EXPECT_FALSE(session->selectedVertex);
  EXPECT_EQ(session->selected, QList<int>{0});
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  EXPECT_FALSE(edit()._editAttrPanelShown);
  EXPECT_FALSE(edit()._editDrag.dragging);
}

TEST_F(MapEditPartTest, TheMapsActiveToolFollowsTheSessionAndItsMode) {
  // One tool per mode, each for its own mode.
  for (int m = 0; m < kEditModeCount; ++m)
    EXPECT_EQ(edit()._toolFor(EditMode(m)).mode(), EditMode(m)) << m;
  // Gives nullopt when the active tool is no edit tool at all, so that case fails the comparison
  // and is not read as the mode none.
  const auto activeMode = [&] {
    const auto* tool = dynamic_cast<const EditTool*>(state().activeTool());
    return tool ? std::optional<EditMode>(tool->mode()) : std::nullopt;
  };
  // Without a session the browse tool is active: the map turns and taps go to picking.
  EXPECT_EQ(activeMode(), EditMode::none);
  EXPECT_TRUE(state().activeTool()->allowsRotation());
  EXPECT_EQ(state().activeTool()->editSession(), nullptr);

  const auto session = enter(addSquares());
  ASSERT_TRUE(session);
  EXPECT_EQ(activeMode(), EditMode::select);
  EXPECT_EQ(state().activeTool()->editSession(), session.get());
  EXPECT_FALSE(state().activeTool()->allowsRotation());
  // createLine has to stay last: the two sketch checks after the loop use the mode it leaves
  // active.
  for (EditMode m : {EditMode::vertex, EditMode::cutExpand, EditMode::createLine}) {
    edit()._setEditMode(m);
    EXPECT_EQ(activeMode(), m);
  }
  // Sketch tools show hover snaps and finish on a long press; select does neither.
  EXPECT_TRUE(state().activeTool()->showsHoverSnap());
  EXPECT_TRUE(state().activeTool()->wantsLongPress());
  edit()._setEditMode(EditMode::select);
  EXPECT_FALSE(state().activeTool()->showsHoverSnap());
  EXPECT_FALSE(state().activeTool()->wantsLongPress());

  edit()._discardEdit();
  EXPECT_EQ(activeMode(), EditMode::none);
  EXPECT_EQ(state().activeTool()->editSession(), nullptr);
}

TEST_F(MapEditPartTest, ModeGroupsUnitWordAndSummary) {
  // The groups overlap without containing one another. cutHole is in all three, createLine only
  // sketches, fillHoles edits geometry without a sketch, and bufferDrawLine sketches but is not in
  // the geometry group.
  struct Mode {
    EditMode mode;
    bool cut, sketch, geometry;
  } modes[] = {
      {EditMode::select, false, false, false},      {EditMode::createPoint, false, false, false},
      {EditMode::createLine, false, true, false},   {EditMode::createPolygon, false, true, false},
      {EditMode::cutHole, true, true, true},        {EditMode::cutSplitLine, true, true, true},
      {EditMode::fillHoles, false, false, true},    {EditMode::reshapeBoundary, false, true, true},
      {EditMode::bufferAssist, false, false, true}, {EditMode::bufferDrawLine, false, true, false},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(int(m.mode));
    EXPECT_EQ(MapEditPart::_isCutMode(m.mode), m.cut);
    EXPECT_EQ(MapEditPart::_isSketchMode(m.mode), m.sketch);
    EXPECT_EQ(MapEditPart::_isGeometryEditGroupMode(m.mode), m.geometry);
  }

  const auto session = enter(addSquares());
  ASSERT_TRUE(session);
  EXPECT_EQ(MapEditPart::_editFeatureUnit(*session), QStringLiteral("面"));
  EditWorkbenchSummary s = edit()._editWorkbenchSummary(*session);
  EXPECT_EQ(s.title(), QStringLiteral("正在编辑：小班"));
  EXPECT_EQ(s.dirtyLabel(), QStringLiteral("无未保存"));
  EXPECT_EQ(s.selectionLabel(), QStringLiteral("未选择"));
  EXPECT_EQ(s.snapLabel(), QStringLiteral("捕捉 开 · 12px"));
  moveOneVertex(*session);
  session->selectOnly(1);
  edit()._snapConfig.enabled = false;
  // The summary is a value made at the time of the call, so it has to be asked for again after the
  // edit, the selection and the snap switch.
  s = edit()._editWorkbenchSummary(*session);
  // The number counts edit steps: moveOneVertex applied one command.
  EXPECT_EQ(s.dirtyLabel(), QStringLiteral("未保存 1"));
  EXPECT_EQ(s.selectionLabel(), QStringLiteral("已选 1"));
  EXPECT_EQ(s.snapLabel(), QStringLiteral("捕捉 关"));
  EXPECT_EQ(s.mode, EditMode::select);
}

}  // namespace
}  // namespace terrakit
