#include "features/map/unsaved_work.h"

#include "core/value_notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace terrakit;

namespace {
UnsavedWorkState counts(int newLayers, int editedLayers, bool sessionOpen) {
  UnsavedWorkState s;
  s.newLayerCount = newLayers;
  s.editedLayerCount = editedLayers;
  s.editSessionOpen = sessionOpen;
  return s;
}
}  // namespace

TEST(UnsavedWork, MessageJoinsTheApplyingParts) {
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
  s.editedLayerNames = {QStringLiteral("小班"), QStringLiteral("道路"), QStringLiteral("水系"),
                        QStringLiteral("村界")};
  EXPECT_EQ(s.message(), QStringLiteral("1 个新建图层尚未导出（新图层）；"
                                        "4 个图层有编辑内容尚未导出（小班、道路、水系等）"));
}

TEST(UnsavedWork, PresentationTexts) {
  const auto none = P2UnsavedExitPresentation::fromState({});
  EXPECT_EQ(none.message, QString("当前工作尚未保存。"));
  EXPECT_EQ(none.title, QString("有未保存的工作"));
  const auto one = P2UnsavedExitPresentation::fromState(counts(1, 0, false));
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
  b.setValue(false);
  EXPECT_EQ(bs.count(), 0);
}
