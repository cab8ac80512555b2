// The attribute form of an edit session on the map: commits as undoable steps, the inputs that
// survive rebuilds, adding fields, the panel's place, when it closes, and the busy refusal.
#include "screen/editing/map_edit_part.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QtTest/QTest>

#include <functional>
#include <string>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/edit_attr_form.h"
#include "screen/editing/feature_attr_panel.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

// The toast that a refused change leaves, compared as a whole by the busy test.
const QString kBusy = QStringLiteral("正在处理几何编辑，请稍候");

using test::settle;

// The fixture needs a real, active window, since typing and committing depend on keyboard focus.
// Tests reach the panel and form through the accessors below, because a refresh can replace the
// form.
class MapEditAttrTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The expected panel places are worked out from this width of 1000.
    view->resize(1000, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
    view->activateWindow();
    // A widget gets keyboard focus only in an active window, and type() sets the focus before it
    // changes the text.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), test::kHangGuardMs));
  }

  MapEditPart& edit() { return state().edit(); }
  EditAttrPanel* panel() { return edit()._editAttrPanel; }
  // Null while the panel has no form. Ask again after each step that may rebuild: undo, for one,
  // puts a new form in place and a kept pointer would be stale.
  EditAttrForm* form() { return panel() ? panel()->form() : nullptr; }

  // Two squares; the layer names `fields`, each feature holds `records[i]`.
  std::shared_ptr<EditSession> enter(const QStringList& fields, const QList<AttrMap>& records) {
    // There are two features, so `records` should hold two entries. A record may lack a field that
    // `fields` names.
    auto data = std::make_shared<LayerData>(packLngLatLayer(
        {{boxRing(116, 40, 116.01, 40.01)}, {boxRing(116.2, 40.1, 116.21, 40.11)}}));
    data->fieldNames = fields;
    data->attrs = records;
    auto layer = std::make_shared<MapLayer>(QStringLiteral("sq"), QStringLiteral("小班"),
                                            QColor(Qt::red), data);
    state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
    settle(edit()._enterEdit(layer));
    return edit()._editSession;
  }
  // Feature 0 has no "备注" on purpose, to tell a missing field from an empty one; feature 1 has
  // both.
  std::shared_ptr<EditSession> enterIdNote() {
    return enter({QStringLiteral("id"), QStringLiteral("备注")},
                 {AttrMap{{QStringLiteral("id"), QStringLiteral("a")}},
                  AttrMap{{QStringLiteral("id"), QStringLiteral("b")},
                          {QStringLiteral("备注"), QStringLiteral("二")}}});
  }
  // Selects the feature and presses "编辑选中要素属性".
  void open(EditSession& s, int index) {
    // Selection and flag change in one update, so the refresh sees both together. The flag alone
    // would not do, as the panel also needs a valid primary feature.
    state().setState([&] {
      s.selectOnly(index);
      edit()._editAttrPanelShown = true;
    });
  }
  // Types into an input as a user would: focus, replace the text.
  static void type(QLineEdit* in, const QString& text) {
    // A fatal assertion in a helper leaves the helper alone, and the calling test goes on.
    ASSERT_NE(in, nullptr);
    in->setFocus(Qt::MouseFocusReason);
    // With everything selected, the insert or the Backspace below replaces the old text instead of
    // adding to it.
    in->selectAll();
    if (text.isEmpty())
      QTest::keyClick(in, Qt::Key_Backspace);
    else
      in->insert(text);  // what typing does, for any script
  }
  // A click on the map, away from the panel.
  void clickMap() {
    // x = 40 is far left of the panel, which starts at x = 696 in this window. The events are then
    // processed so that work queued by the click is done before the caller checks.
    QTest::mouseClick(view->canvas(), Qt::LeftButton, {}, QPoint(40, 600));
    QCoreApplication::processEvents();
  }
  static QString attr(EditSession& s, int i, const QString& f) {
    return s.working[i].attrs.value(f, QStringLiteral("<none>"));
  }
};

TEST_F(MapEditAttrTest, ACommitOnAMapClickIsOneStepThatUndoAndRedoShowInTheForm) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 0);
  ASSERT_NE(form(), nullptr);
  ASSERT_FALSE(panel()->isHidden());
  EXPECT_EQ(panel()->titleLabel()->text(), QStringLiteral("要素属性"));
  EXPECT_EQ(panel()->chipLabel()->text(), QStringLiteral("#0"));
  // The key joins the feature index and a revision number, so a new revision means a new form even
  // for the same feature.
  EXPECT_EQ(form()->key(), QStringLiteral("editattr_0_%1").arg(edit()._editAttrFormRevision));
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral("a"));

  type(form()->input(QStringLiteral("id")), QStringLiteral(" z "));
  clickMap();
  ASSERT_EQ(s->undoStack.size(), 1u);
  EXPECT_EQ(s->undoHistoryLabels(), QStringList{QStringLiteral("编辑属性")});
  EXPECT_EQ(attr(*s, 0, QStringLiteral("id")), QStringLiteral(" z "));  // as typed

  // The tap may have changed the selection; the same feature is chosen again. Text typed
  // but not committed when undo replaces the form is not sent anywhere.
  if (!form() || s->primary != 0) open(*s, 0);
  ASSERT_NE(form(), nullptr);
  type(form()->input(QStringLiteral("id")), QStringLiteral("stale"));
  // Taken before the undo, so that the check below can ask for a rise of exactly one.
  const int generation = edit()._editAttrFormRevision;

  edit()._editUndo();
  // Gives the replaced form a chance to deliver anything still pending; a commit of "stale" would
  // then show up as an undo step below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(s->undoStack.empty());
  EXPECT_EQ(s->redoStack.size(), 1u);
  EXPECT_EQ(attr(*s, 0, QStringLiteral("id")), QStringLiteral("a"));
  ASSERT_NE(form(), nullptr);
  EXPECT_EQ(form()->key(), QStringLiteral("editattr_0_%1").arg(generation + 1));
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral("a"));
  edit()._editRedo();
  // The form is fetched again after the redo, and it shows the value with its spaces.
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral(" z "));
  EXPECT_EQ(s->undoStack.size(), 1u);
}

TEST_F(MapEditAttrTest, OnlyAChangedValueBecomesAStepAndTheInputsSurviveRebuilds) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 0);
  ASSERT_NE(form(), nullptr);
  // `steps` is the total on the undo stack after the case, not the number added, because the cases
  // run in order on one session.
  struct Case {
    const char* what;
    QString field, typed;
    size_t steps;
    QString stored;
  };
  // Each case builds on the one before. Typing "a" over the stored "a" adds no step, and leaving a
  // missing field empty does not create it. Going a → b → a adds two steps, since the comparison
  // is with the current value and not with the one at the start.
  const Case cases[] = {
      {"equal value", "id", "a", 0, "a"},
      {"missing field left empty", "备注", "", 0, "<none>"},
      {"missing field filled", "备注", "新", 1, "新"},
      {"changed value", "id", "b", 2, "b"},
      {"changed back", "id", "a", 3, "a"},
  };
  EXPECT_EQ(form()->input(QStringLiteral("备注"))->text(), QString());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing pointers shows that a commit keeps the same form object, unlike an undo.
    EditAttrForm* const before = form();
    type(form()->input(c.field), c.typed);
    QTest::keyClick(form()->input(c.field), Qt::Key_Return);
    EXPECT_EQ(s->undoStack.size(), c.steps);
    EXPECT_EQ(attr(*s, 0, c.field), c.stored);
    EXPECT_EQ(form(), before);
    EXPECT_EQ(form()->input(c.field)->text(), c.typed);
  }
  // A redraw of the map keeps the form and its inputs.
  EditAttrForm* const kept = form();
  state().setState();
  EXPECT_EQ(form(), kept);
}

TEST_F(MapEditAttrTest, AddingAFieldTrimsItsNameAndPutsItLast) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 1);
  ASSERT_NE(form(), nullptr);
  EXPECT_EQ(form()->input(QStringLiteral("备注"))->text(), QStringLiteral("二"));

  // An empty name adds nothing.
  form()->newNameInput()->setText(QStringLiteral("   "));
  form()->newValueInput()->setText(QStringLiteral("v"));
  // The name is blank once trimmed, so the press is ignored although a value is given.
  QTest::mouseClick(form()->addButton(), Qt::LeftButton);
  EXPECT_TRUE(s->undoStack.empty());

  form()->newNameInput()->setText(QStringLiteral(" 林种 "));
  form()->newValueInput()->setText(QStringLiteral(" 乔木 "));
  QTest::mouseClick(form()->addButton(), Qt::LeftButton);
  ASSERT_EQ(s->undoStack.size(), 1u);
  // The name loses its outer spaces, but the value is stored as typed, as it is in the other
  // inputs.
  EXPECT_EQ(attr(*s, 1, QStringLiteral("林种")), QStringLiteral(" 乔木 "));
  EXPECT_EQ(form()->shownFields(),
            (QStringList{QStringLiteral("id"), QStringLiteral("备注"), QStringLiteral("林种")}));
  EXPECT_EQ(form()->input(QStringLiteral("林种"))->text(), QStringLiteral(" 乔木 "));
  // Both inputs are emptied after a successful add, ready for the next field.
  EXPECT_TRUE(form()->newNameInput()->text().isEmpty());
  EXPECT_TRUE(form()->newValueInput()->text().isEmpty());

  // An existing name sets that field; Enter in "值" adds as the button does.
  form()->newNameInput()->setText(QStringLiteral("id"));
  form()->newValueInput()->setText(QStringLiteral("c"));
  QTest::keyClick(form()->newValueInput(), Qt::Key_Return);
  EXPECT_EQ(s->undoStack.size(), 2u);
  EXPECT_EQ(attr(*s, 1, QStringLiteral("id")), QStringLiteral("c"));
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral("c"));
  // "id" was already there, so its value goes from "b" to "c" and the number of fields stays at
  // three.
  EXPECT_EQ(form()->shownFields().size(), 3);
}

TEST_F(MapEditAttrTest, ALayerWithoutFieldsShowsTheNoteAndTheNewFieldRow) {
  // No field names, but still one empty record for each of the two features.
  const auto s = enter({}, {AttrMap{}, AttrMap{}});
  ASSERT_TRUE(s);
  open(*s, 0);
  ASSERT_NE(form(), nullptr);
  EXPECT_TRUE(form()->shownFields().isEmpty());
  EXPECT_FALSE(form()->emptyNote()->isHidden());
  EXPECT_EQ(form()->emptyNote()->text(), QStringLiteral("（无字段，可在下方新增）"));
  EXPECT_FALSE(form()->newNameInput()->isHidden());

  form()->newNameInput()->setText(QStringLiteral("名称"));
  QTest::mouseClick(form()->addButton(), Qt::LeftButton);
  EXPECT_EQ(attr(*s, 0, QStringLiteral("名称")), QString());
  EXPECT_EQ(form()->shownFields(), QStringList{QStringLiteral("名称")});
  EXPECT_TRUE(form()->emptyNote()->isHidden());
}

TEST_F(MapEditAttrTest, AnotherPrimaryFeatureShowsItsValuesAndEveryCloseHidesThePanel) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 0);
  // Left without Enter, so this text is still uncommitted when the selection moves on.
  type(form()->input(QStringLiteral("id")), QStringLiteral("typed"));
  state().setState([&] { s->selectOnly(1); });
  ASSERT_NE(form(), nullptr);
  EXPECT_EQ(panel()->chipLabel()->text(), QStringLiteral("#1"));
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral("b"));
  EXPECT_EQ(form()->input(QStringLiteral("备注"))->text(), QStringLiteral("二"));
  // The text typed for feature 0 went to feature 0, never to feature 1.
  QCoreApplication::processEvents();
  EXPECT_EQ(attr(*s, 1, QStringLiteral("id")), QStringLiteral("b"));

  // A primary index out of range leaves an empty place holder.
  state().setState([&] { s->primary = 7; });
  EXPECT_TRUE(panel()->isHidden());
  EXPECT_EQ(panel()->size(), QSize(0, 0));
  // There is no form now, so nothing may be read through form() until the panel is opened again.
  EXPECT_EQ(form(), nullptr);

  struct Close {
    const char* what;
    std::function<void()> act;
  };
  // The order matters: discard ends the session, and the loop asserts at its start that there is
  // one, so it has to come last.
  const Close closes[] = {
      {"close button", [&] { QTest::mouseClick(panel()->closeButton(), Qt::LeftButton); }},
      {"mode switch", [&] { edit()._setEditMode(EditMode::vertex); }},
      {"no primary", [&] { state().setState([&] { s->selectOnly(std::nullopt); }); }},
      {"discard", [&] { edit()._discardEdit(); }},
  };
  for (const Close& c : closes) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(edit()._editSession);
    // Opens the panel anew for each case, so that each way of closing is tested from a visible
    // panel.
    open(*s, 1);
    ASSERT_FALSE(panel()->isHidden());
    c.act();
    EXPECT_TRUE(panel()->isHidden());
  }
  EXPECT_FALSE(edit()._editAttrPanelShown);
}

TEST_F(MapEditAttrTest, PlacedRightOfTheMapAndKeptInsideWhileDragged) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 0);
  ASSERT_EQ(view->canvas()->width(), 1000);
  // 1000 − 288 − 16 = 696, which leaves 16 free at the right edge.
  EXPECT_EQ(panel()->pos(), QPoint(696, 96));
  EXPECT_EQ(panel()->width(), 288);
  EXPECT_LE(panel()->height(), 44 + 1 + 350);

  // Dragging the header above the top stops at 0.
  QWidget* head = panel()->header();
  QTest::mousePress(head, Qt::LeftButton, {}, QPoint(100, 20));
  // Built by hand so that the move carries the held left button. From the press at (100, 20) it
  // goes 40 left and 500 up.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, -480), head->mapToGlobal(QPointF(60, -480)),
                   Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(head, &move);
  QTest::mouseRelease(head, Qt::LeftButton, {}, QPoint(60, -480));
  // x is 696 − 40 = 656; y would be 96 − 500 = −404 and is held at 0. The stored place is clamped
  // along with the shown one.
  EXPECT_EQ(edit()._editAttrPanelPos, QPointF(656, 0));
  EXPECT_EQ(panel()->pos(), QPoint(656, 0));

  // A view 100 wide puts the panel at its left edge.
  view->resize(100, 700);
  // The width of 100 is less than the panel's 288, so no place fits and x falls to 0. The wait
  // allows for a resize that arrives later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->pos().x() == 0; }, test::kHangGuardMs));
  EXPECT_EQ(edit()._editAttrPanelPos, QPointF(656, 0));  // the stored place stays
}

TEST_F(MapEditAttrTest, WhileBusyTheFormIsReadOnlyAndChangesAreRefused) {
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  open(*s, 0);
  // Typed before the operation starts and not committed, so the test can follow what becomes of
  // it.
  type(form()->input(QStringLiteral("id")), QStringLiteral("typed"));
  ASSERT_TRUE(edit()._beginEditAsyncOp());  // a cut, merge or apply runs
  ASSERT_NE(form(), nullptr);
  EXPECT_TRUE(form()->isReadOnly());
  EXPECT_TRUE(form()->input(QStringLiteral("id"))->isReadOnly());
  EXPECT_TRUE(form()->newNameInput()->isReadOnly());
  EXPECT_FALSE(form()->addButton()->isEnabled());

  struct Attempt {
    const char* what;
    std::function<void()> act;
  };
  // "direct" calls the edit part, "commit" and "add" go through the form, and "map click" goes
  // through the canvas, so the refusal is checked on each of these ways in.
  const Attempt attempts[] = {
      {"direct", [&] { EXPECT_FALSE(edit()._editFeatureAttr(QStringLiteral("id"), "x")); }},
      {"commit", [&] { form()->_commit(QStringLiteral("id")); }},
      {"map click", [&] { clickMap(); }},
      {"add",
       [&] {
         // setText works on a read-only input, which blocks just the user's typing. So _addField
         // really has a name to refuse.
         form()->newNameInput()->setText(QStringLiteral("新"));
         form()->_addField();
       }},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    // The map click may have closed the panel or changed the selection.
    if (!form()) open(*s, 0);
    // Cleared so that a toast from the attempt before cannot pass for this one's.
    state().panels().lastToast.clear();
    a.act();
    // An add is refused silently; the others show the busy text. The std::string makes this a
    // comparison of contents, not of pointers.
    EXPECT_EQ(state().panels().lastToast, a.what == std::string("add") ? QString() : kBusy);
    EXPECT_TRUE(s->undoStack.empty());
    EXPECT_EQ(attr(*s, 0, QStringLiteral("id")), QStringLiteral("a"));
  }
  // What was typed is still there, and goes in once the operation is over.
  if (!form()) open(*s, 0);
  EXPECT_EQ(form()->input(QStringLiteral("id"))->text(), QStringLiteral("typed"));
  // Ends the operation for the session that began it, which makes the form editable again.
  edit()._endEditAsyncOp(s);
  EXPECT_FALSE(form()->isReadOnly());
  form()->_commit(QStringLiteral("id"));
  EXPECT_EQ(s->undoStack.size(), 1u);
  EXPECT_EQ(attr(*s, 0, QStringLiteral("id")), QStringLiteral("typed"));
}

TEST_F(MapEditAttrTest, DoesNothingWithoutASessionAPrimaryOrAFieldName) {
  // Each call lacks one thing: here the session, then a primary feature, then a field name, and
  // last a valid index, as 9 is beyond the two features. Each returns false and leaves the undo
  // stack empty.
  EXPECT_FALSE(edit()._editFeatureAttr(QStringLiteral("id"), QStringLiteral("x")));
  const auto s = enterIdNote();
  ASSERT_TRUE(s);
  EXPECT_FALSE(edit()._editFeatureAttr(QStringLiteral("id"), QStringLiteral("x")));
  s->selectOnly(0);
  EXPECT_FALSE(edit()._editFeatureAttr(QString(), QStringLiteral("x")));
  s->primary = 9;
  EXPECT_FALSE(edit()._editFeatureAttr(QStringLiteral("id"), QStringLiteral("x")));
  EXPECT_TRUE(s->undoStack.empty());
  // A panel never asked for stays hidden whatever is selected.
  state().setState([&] { s->selectOnly(0); });
  // Selecting does not open the panel; the shown flag was not set in this test.
  EXPECT_TRUE(panel()->isHidden());
}

}  // namespace
}  // namespace terrakit
