// Batch renaming of the selected layer-list entries.
#include "features/layer_dialogs/batch_rename.h"

#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "features/map/parts/map_panels_part.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace terrakit;
using terrakit::test::ShownMapViewFixture;

namespace {

// Drives a batch rename of layer-list entries through its dialog and checks the resulting names
// and toast. The rename helper starts the operation, fills in the dialog it opens and waits for
// the operation's future to finish, so a test can read the layer names straight after the call.
// The numbering rule is also tested without any dialog, on the function that builds the list of
// names.
class BatchRename : public ShownMapViewFixture {
protected:
  void TearDown() override {
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  // Runs the rename with `prefix` and the tick box as given, confirming the dialog.
  void rename(const QList<LRefPtr>& entries, const QString& prefix, bool numbered) {
    // The call returns while the dialog is still open, so the future is kept here and waited on
    // after the confirm click.
    auto f = _batchRenameSelection(state(), entries);
    AppFormDialogShell* dialog = nullptr;
    // A failed assertion in this helper returns from the helper alone; the calling test carries on
    // with its own checks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = view->findChild<AppFormDialogShell*>()) != nullptr; },
        test::kHangGuardMs));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("批量重命名"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("batchRenamePrefix"));
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("batchRenameNumbered"));
    ASSERT_TRUE(field && box);
    EXPECT_EQ(field->text(), QStringLiteral("图层"));
    EXPECT_TRUE(box->isChecked());
    field->setText(prefix);
    box->setChecked(numbered);
    dialog->findChild<QPushButton*>(QStringLiteral("batchRenameConfirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
};

}  // namespace

TEST(BatchRenameNames, NumberedOrAllTheSame) {
  EXPECT_EQ(batchRenameNames(QStringLiteral("地块"), true, 3),
            (QStringList{"地块1", "地块2", "地块3"}));
  EXPECT_EQ(batchRenameNames(QStringLiteral("地块"), false, 2), (QStringList{"地块", "地块"}));
}

TEST_F(BatchRename, RenamesEveryKindInOrderAndReports) {
  auto v = addVector(QStringLiteral("v"));
  auto r = addRaster(QStringLiteral("r"));
  auto t = addTile(QStringLiteral("t"));
  // The list order differs from the order of adding, so the numbers must follow the list: the tile
  // gets 1, the raster 2 and the vector 3. The spaces around the prefix must not reach the names.
  rename({t, r, v}, QStringLiteral("  样地 "), true);
  EXPECT_EQ(t->name(), QStringLiteral("样地1"));
  EXPECT_EQ(r->name(), QStringLiteral("样地2"));
  EXPECT_EQ(v->name(), QStringLiteral("样地3"));
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已重命名 3 个图层"));

  rename({v, r}, QStringLiteral("同名"), false);
  EXPECT_EQ(v->name(), QStringLiteral("同名"));
  EXPECT_EQ(r->name(), QStringLiteral("同名"));

  // A blank prefix stops without a message.
  state().panels().lastToast.clear();
  // Numbering is on, yet three spaces must not produce a layer called "1". The toast was cleared
  // first because the earlier renames left text in it.
  rename({v}, QStringLiteral("   "), true);
  EXPECT_EQ(v->name(), QStringLiteral("同名"));
  EXPECT_TRUE(state().panels().lastToast.isEmpty());
}
