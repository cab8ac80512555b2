// The export's questions about other data sets, as drawn over the map: a CSV named after a
// shapefile beside it is refused with the file and the data set named, the batch lists its
// layers with their new names, and the overwrite question names every file of the set. Each
// dialog shows whole, and the shapefile stays as it was.
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_message_banner.h"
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
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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

// The end message of a shapefile export whose seven field names were shortened names all seven
// and stays until closed; the question before overwriting a set of six files shows every line.
TEST_F(ExportClashScreen, TheRenamedFieldsAndTheOverwriteQuestionShowWhole) {
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(1600, 1000 - 48 - 34)));
  auto layer = addLayer(QStringLiteral("A"), QStringLiteral("小班"));
  const QStringList names = {QStringLiteral("修建日期"),     QStringLiteral("小班面积"),
                             QStringLiteral("林木所有权人"), QStringLiteral("林木所有权证"),
                             QStringLiteral("起源类型代码"), QStringLiteral("优势树种名称"),
                             QStringLiteral("森林类别名称")};
  layer->data->fieldNames = names;
  AttrMap record;
  for (const QString& n : names) record.insert(n, n);
  layer->data->attrs = {record};

  picker.savePath = dir.file(QStringLiteral("小班.shp"));
  const auto exportShp = [&] {
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    EXPECT_NE(d, nullptr);
    if (!d) return run;
    d->findChild<QPushButton*>(QStringLiteral("format_shp"))->click();
    d->exportButton()->click();
    return run;
  };
  auto first = exportShp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished(); }, test::kHangGuardMs));
  auto* note = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(note, nullptr);
  test::settleLayouts();
  EXPECT_EQ(note->options().title, QStringLiteral("部分字段名已缩短"));
  for (const QString& n : names)
    EXPECT_TRUE(note->options().message.contains(n + QStringLiteral(" → "))) << n.toStdString();
  test::saveScreenShot(QStringLiteral("export-renamed-fields"));
  for (const QString& fault : test::screenFaults(note)) ADD_FAILURE() << fault.toStdString();
  note->confirmButton()->click();

  // A sixth file of the set (its spatial index) beside the five the export wrote.
  QFile index(dir.file(QStringLiteral("小班.sbn")));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("index");
  index.close();
  const auto before = filesIn(dir.path());
  ASSERT_EQ(before.size(), 6);
  auto second = exportShp();
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  test::settleLayouts();
  EXPECT_TRUE(ask->options().impact.startsWith(QStringLiteral("将覆盖以下 6 个已有文件")));
  test::saveScreenShot(QStringLiteral("export-overwrite-six"));
  for (const QString& fault : test::screenFaults(ask)) ADD_FAILURE() << fault.toStdString();
  // Every line of the impact lies inside what the dialog shows of its body.
  AppMessageBanner* banner = ask->impactBanner();
  ASSERT_NE(banner, nullptr);
  const QRect shown = ask->body()->viewport()->rect();
  const QRect label(banner->messageLabel()->mapTo(ask->body()->viewport(), QPoint(0, 0)),
                    banner->messageLabel()->size());
  const int needed = banner->messageLabel()->heightForWidth(banner->messageLabel()->width());
  EXPECT_GE(banner->messageLabel()->height(), needed);
  EXPECT_TRUE(shown.contains(label) || ask->body()->verticalScrollBar()->isVisible())
      << "label " << label.y() << "+" << label.height() << " in " << shown.height();
  ask->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(filesIn(dir.path()), before);
}

}  // namespace terrakit
