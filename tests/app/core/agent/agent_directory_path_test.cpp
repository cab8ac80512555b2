/*
 * Checks how a folder named in speech or loose text becomes a path: drive words and full-width
 * signs turn into "D:\" form, quotes, blanks and trailing filler words go, and POSIX paths or
 * plain names stay unchanged.
 */
#include "core/agent/agent_directory_path.h"

#include <QList>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

TEST(AgentDirectoryPathTest, SpokenDrivesBecomeDrivePaths) {
  const QList<std::pair<QString, QString>> cases = {
      {"D盘", "D:\\"},
      {"D盘下面的数据", "D:\\数据"},
      {"d盘根目录", "d:\\"},
      {"E盘/GIS/数据/目录下", "E:\\GIS\\数据\\"},
      {"  「F 盤：/项目/」 ", "F:\\项目\\"},
      {"E:/data/x", "E:\\data\\x"},
      {"E：/data", "E:\\data"},
      {"C:\\已是路径", "C:\\已是路径"},
      {"“/home/user/数据”", "/home/user/数据"},
      {"/home/user/数据", "/home/user/数据"},
      {"数据目录", "数据目录"},
      {"   ", ""},
  };
  for (const auto& [text, path] : cases)
    EXPECT_EQ(normalizeAgentDirectoryPath(text), path) << text.toStdString();
}

}  // namespace
