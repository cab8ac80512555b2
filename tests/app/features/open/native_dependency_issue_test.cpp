// Recognising missing native files in failure texts.
#include "features/open/native_dependency_issue.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(NativeDependencyIssue, RecognisesTheEnginesAndTheProjectionDatabase) {
  const struct {
    QString text;
    QStringList missing;  // empty: no issue
  } cases[] = {
      {QStringLiteral("dlopen failed: libmivo.dylib: image not found"),
       {QStringLiteral("mivo.dll")}},
      {QStringLiteral("cannot find proj.db; MIVO.DLL missing"),
       {QStringLiteral("mivo.dll"), QStringLiteral("proj.db")}},
      {QStringLiteral("libmivo_map.so: cannot open"),
       {QStringLiteral("mivo.dll"), QStringLiteral("mivo_map.dll")}},
      {QStringLiteral("mivo_map.dll 缺失或不可用，已切换为 CPU 渲染。"),
       {QStringLiteral("mivo_map.dll")}},
      {QStringLiteral("不支持的文件类型: .txt"), {}},
  };
  for (const auto& c : cases) {
    const auto issue = P2NativeDependencyIssue::fromMessage(c.text);
    if (c.missing.isEmpty()) {
      EXPECT_FALSE(issue) << c.text.toStdString();
    } else {
      ASSERT_TRUE(issue) << c.text.toStdString();
      EXPECT_EQ(issue->missing, c.missing) << c.text.toStdString();
    }
  }
  EXPECT_EQ(P2NativeDependencyIssue::fromMessage(QStringLiteral("proj.db and mivo.dll"))->message(),
            QStringLiteral("缺少 mivo.dll、proj.db。请确认安装包完整，或重新安装后再打开数据。"));
}

TEST(NativeDependencyIssue, FromMissingKeepsFirstOccurrences) {
  const auto issue = P2NativeDependencyIssue::fromMissing(
      {QStringLiteral("proj.db"), QStringLiteral("mivo.dll"), QStringLiteral("proj.db")});
  EXPECT_EQ(issue.missing, (QStringList{QStringLiteral("proj.db"), QStringLiteral("mivo.dll")}));
}

}  // namespace
}  // namespace terrakit
