// The export's questions about other data sets, as drawn over the map: a CSV named after a
// shapefile beside it is refused with the file and the data set named, the batch lists its
// layers with their new names, and the overwrite question names every file of the set. Each
// dialog shows whole, and the shapefile stays as it was.
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "features/export/layer_export_dialog.h"
#include "features/layers/map_layer.h"
#include "screen/export/layer_export.h"
#include "screens/screen_fit.h"
#include "support/clashing_data_set.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTest>

namespace terrakit {
namespace {

class FolderPicker : public FilePickerService {
public:
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return savePath;
  }
  std::optional<QString> pickDirectory(const QString&) override { return folder; }
  std::optional<QString> savePath, folder;
};

using test::filesIn;

class ExportClashScreen : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
    PlatformServices::instance().forget(&picker);
    MapViewFixture::TearDown();
  }
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name) {
    std::vector<test::LngLatFeature> features = {{test::boxRing(116, 39, 116.01, 39.01)}};
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // The confirmation on screen, photographed and checked, then answered with "取消".
  void lookAndCancel(const QString& shot, const QString& title) {
    auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    test::settleLayouts();
    EXPECT_EQ(ask->options().title, title);
    test::saveScreenShot(shot);
    for (const QString& fault : test::screenFaults(ask)) ADD_FAILURE() << fault.toStdString();
    ask->cancelButton()->click();
  }

  FolderPicker picker;
  test::TempDir dir;
};

}  // namespace

TEST_F(ExportClashScreen, TheQuestionsShowWholeAndTheShapefileStays) {
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(1600, 1000 - 48 - 34)));
  auto layer = addLayer(QStringLiteral("A"), QStringLiteral("out"));
  ASSERT_EQ(test::writeOutShapefile(dir.path()), QString());
  const auto shapefile = filesIn(dir.path());

  // 导出图层 → CSV → out.csv beside out.shp.
  picker.savePath = dir.file(QStringLiteral("out.csv"));
  auto single = _exportLayerDialog(state(), layer);
  auto* d = test::waitForOpenDialog<LayerExportDialog>();
  ASSERT_NE(d, nullptr);
  d->findChild<QPushButton*>(QStringLiteral("format_csv"))->click();
  d->exportButton()->click();
  lookAndCancel(QStringLiteral("export-clash"), QStringLiteral("文件名已被其他数据集使用"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return single.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(filesIn(dir.path()), shapefile);

  // The batch names the layer and the name it would take instead.
  picker.folder = dir.path();
  auto batch = _batchExportSelection(state(), {state().layers().byId(layer->id)});
  auto* formats = test::waitForOpenDialog<AppDialog>();
  ASSERT_NE(formats, nullptr);
  formats->findChild<QPushButton*>(QStringLiteral("choice_csv"))->click();
  lookAndCancel(QStringLiteral("export-batch-clash"), QStringLiteral("部分图层不能按原名导出"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return batch.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(filesIn(dir.path()), shapefile);

  // The shapefile's own export asks, naming all of its files.
  picker.savePath = dir.file(QStringLiteral("out.shp"));
  auto over = _exportLayerDialog(state(), layer);
  d = test::waitForOpenDialog<LayerExportDialog>();
  ASSERT_NE(d, nullptr);
  d->findChild<QPushButton*>(QStringLiteral("format_shp"))->click();
  d->exportButton()->click();
  lookAndCancel(QStringLiteral("export-overwrite"), QStringLiteral("覆盖已有文件？"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return over.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(filesIn(dir.path()), shapefile);
}

}  // namespace terrakit
