// Recognising missing native files in failure texts.
#include "features/open/native_dependency_issue.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Feeds failure texts to fromMessage and compares the library names it extracts, in order. Known
// engine names match in any case and with any platform's suffix, and are reported under one fixed
// name: both libmivo.dylib and MIVO.DLL become libmivo.so. Other libraries are recognised through
// the loader's "cannot open shared object file" wording, and a text that names none gives an empty
// optional. The user-facing message is built from the resulting list.
TEST(NativeDependencyIssue, RecognisesTheEnginesAndTheProjectionDatabase) {
  const struct {
    QString text;
    QStringList missing;  // empty: no issue
  } cases[] = {
      {QStringLiteral("dlopen failed: libmivo.dylib: image not found"),
       {QStringLiteral("libmivo.so")}},
      {QStringLiteral("cannot find proj.db; MIVO.DLL missing"),
       {QStringLiteral("libmivo.so"), QStringLiteral("proj.db")}},
      {QStringLiteral("libmivo_map.so: cannot open"), {QStringLiteral("libmivo_render.so")}},
      {QStringLiteral("mivo_map.dll 缺失或不可用，已切换为 CPU 渲染。"),
       {QStringLiteral("libmivo_render.so")}},
      // The loader's own words: our library, or one it needs, by its file name.
      {QStringLiteral("libmivo_render.so: cannot open shared object file: No such file or "
                      "directory"),
       {QStringLiteral("libmivo_render.so")}},
      {QStringLiteral("libgdal.so.32: cannot open shared object file: No such file or directory"),
       {QStringLiteral("libgdal.so.32")}},
      {QStringLiteral("libEGL.so.1: Cannot open shared object file"),
       {QStringLiteral("libEGL.so.1")}},
      {QStringLiteral("/opt/t/libmivo.so: cannot open shared object file"),
       {QStringLiteral("libmivo.so")}},
      // Switching to CPU drawing for want of a GPU names no library.
      {QStringLiteral("未检测到可用的 GPU 硬件加速，已改为使用 CPU 绘制。"), {}},
      {QStringLiteral("[map] 检测到软件光栅器（WARP），改走自绘兜底"), {}},
      {QStringLiteral("不支持的文件类型: .txt"), {}},
  };
  for (const auto& c : cases) {
    const auto issue = NativeDependencyIssue::fromMessage(c.text);
    // An empty list stands for "no issue at all", not for an issue without names.
    if (c.missing.isEmpty()) {
      EXPECT_FALSE(issue) << c.text.toStdString();
    } else {
      ASSERT_TRUE(issue) << c.text.toStdString();
      // Order matters: libmivo.so precedes proj.db even where the text mentions proj.db first.
      EXPECT_EQ(issue->missing, c.missing) << c.text.toStdString();
    }
  }
  EXPECT_EQ(NativeDependencyIssue::fromMessage(QStringLiteral("proj.db and mivo.dll"))->message(),
            QStringLiteral("缺少 libmivo.so、proj.db。请确认安装包完整，或重新安装后再打开数据。"));
}

// Unlike fromMessage, this takes the names as given: mivo.dll is not renamed, the caller's order
// stays, and only the repeated proj.db is dropped.
TEST(NativeDependencyIssue, FromMissingKeepsFirstOccurrences) {
  const auto issue = NativeDependencyIssue::fromMissing(
      {QStringLiteral("proj.db"), QStringLiteral("mivo.dll"), QStringLiteral("proj.db")});
  EXPECT_EQ(issue.missing, (QStringList{QStringLiteral("proj.db"), QStringLiteral("mivo.dll")}));
}

}  // namespace
}  // namespace terrakit
