/*
 * Pins down how work that could be lost on exit is described, and what happens to files rescued
 * from a temporary folder. Plain state records go in, and the tests read back the joined message,
 * the yes-or-no answer and the dialog texts built from the same record. The file test works on two
 * real temporary folders and compares names and bytes on disk after the copy has finished. The
 * last test counts change signals of the notifiers, one of which carries such a state record.
 */
#include "features/map/unsaved_work.h"

#include "core/value_notifier.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace terrakit;

namespace {
// Leaves the name lists and the temporary layer count at their defaults, so messages built from
// this alone have no names in brackets.
UnsavedWorkState counts(int newLayers, int editedLayers, bool sessionOpen) {
  UnsavedWorkState s;
  s.newLayerCount = newLayers;
  s.editedLayerCount = editedLayers;
  s.editSessionOpen = sessionOpen;
  return s;
}
}  // namespace

TEST(UnsavedWork, MessageJoinsTheApplyingParts) {
  // A zero count or a closed session drops its part together with the separator: (0, 3, false)
  // gives one part and no "；".
  EXPECT_EQ(
      counts(2, 1, true).message(),
      QString("2 个新建图层尚未导出；1 个图层有编辑内容尚未导出；当前编辑会话尚未应用或放弃"));
  EXPECT_EQ(counts(0, 3, false).message(), QString("3 个图层有编辑内容尚未导出"));
  EXPECT_EQ(UnsavedWorkState{}.message(), QString());
  EXPECT_FALSE(UnsavedWorkState{}.hasUnsavedWork());
  EXPECT_TRUE(counts(0, 0, true).hasUnsavedWork());
}

TEST(UnsavedWork, MessageNamesTheLayersItCounts) {
  UnsavedWorkState s = counts(1, 4, false);
  s.newLayerNames = {QStringLiteral("新图层")};
  // Four names for four layers, but the message lists three and ends in 等, so 村界 must not appear.
  s.editedLayerNames = {QStringLiteral("小班"), QStringLiteral("道路"), QStringLiteral("水系"),
                        QStringLiteral("村界")};
  EXPECT_EQ(s.message(), QStringLiteral("1 个新建图层尚未导出（新图层）；"
                                        "4 个图层有编辑内容尚未导出（小班、道路、水系等）"));
}

TEST(UnsavedWork, TemporaryLayersAreNamedBeforeTheSession) {
  UnsavedWorkState s = counts(0, 1, true);
  s.editedLayerNames = {QStringLiteral("小班")};
  s.temporaryLayerCount = 2;
  s.temporaryLayerNames = {QStringLiteral("山体阴影"), QStringLiteral("坡度 · dem")};
  EXPECT_TRUE(s.hasUnsavedWork());
  EXPECT_EQ(s.message(), QStringLiteral("1 个图层有编辑内容尚未导出（小班）；"
                                        "2 个图层的数据只在临时文件夹中，退出后会被删除"
                                        "（山体阴影、坡度 · dem）；当前编辑会话尚未应用或放弃"));
  UnsavedWorkState only;
  only.temporaryLayerCount = 1;
  EXPECT_TRUE(only.hasUnsavedWork());
}

TEST(UnsavedWork, KeptFilesTakeTheirSidecarsAndNeverOverwrite) {
  QTemporaryDir from, to;
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  // slope.tif.aux.xml extends the whole file name and goes along; slope.tiff only starts with the
  // same letters and must stay behind.
  write(from.filePath("slope.tif"), "new raster");
  write(from.filePath("slope.tif.aux.xml"), "<stats/>");
  write(from.filePath("slope.tiff"), "another file, not a sidecar");
  write(to.filePath("slope.tif"), "the user's own file");

  EXPECT_TRUE(isInsideFolder(from.filePath("slope.tif"), from.path()));
  EXPECT_FALSE(isInsideFolder(from.filePath("slope.tif"), to.path()));
  // An empty folder name contains nothing, and a folder does not lie inside itself.
  EXPECT_FALSE(isInsideFolder(from.filePath("slope.tif"), QString()));
  EXPECT_FALSE(isInsideFolder(from.path(), from.path()));

  QFuture<KeptTemporaryFiles> f =
      keepTemporaryFilesAsync({from.filePath("slope.tif"), from.filePath("gone.tif")}, to.path());
  f.waitForFinished();
  const KeptTemporaryFiles kept = f.result();
  // The sidecar gets no entry of its own; each pair's second half is the path of the copy.
  ASSERT_EQ(kept.copied.size(), 1);
  EXPECT_EQ(kept.copied[0].second, to.filePath("slope (2).tif"));
  EXPECT_EQ(kept.failed, QStringList{from.filePath("gone.tif")});
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  EXPECT_EQ(read(to.filePath("slope.tif")), "the user's own file");
  EXPECT_EQ(read(to.filePath("slope (2).tif")), "new raster");
  // The sidecar follows the new name, slope (2).tif plus .aux.xml, so it still belongs to its
  // raster.
  EXPECT_EQ(read(to.filePath("slope (2).tif.aux.xml")), "<stats/>");
  EXPECT_FALSE(QFile::exists(to.filePath("slope (2).tiff")));
  EXPECT_EQ(read(from.filePath("slope.tif")), "new raster");  // the source stays
}

TEST(UnsavedWork, PresentationTexts) {
  const auto none = UnsavedExitPresentation::fromState({});
  EXPECT_EQ(none.message, QString("当前工作尚未保存。"));
  EXPECT_EQ(none.title, QString("有未保存的工作"));
  const auto one = UnsavedExitPresentation::fromState(counts(1, 0, false));
  EXPECT_EQ(one.message, QString("1 个新建图层尚未导出。"));
  EXPECT_EQ(one.saveLabel + one.discardLabel + one.cancelLabel, QString("保存放弃取消"));
}

TEST(ValueNotifier, RecordsWithoutEqualityNotifyOnEveryPublish) {
  ValueNotifier<UnsavedWorkState> n;
  QSignalSpy spy(&n, &NotifierBase::changed);
  n.publish({});
  n.publish({});
  EXPECT_EQ(spy.count(), 2);
  CounterNotifier c;
  QSignalSpy cs(&c, &NotifierBase::changed);
  c.raise();
  c.raise();
  EXPECT_EQ(c.value(), 2);
  EXPECT_EQ(cs.count(), 2);
  ValueNotifier<bool> b{false};
  QSignalSpy bs(&b, &NotifierBase::changed);
  // The value is already false, so setting it again stays silent, unlike publishing an identical
  // record above.
  b.setValue(false);
  EXPECT_EQ(bs.count(), 0);
}
