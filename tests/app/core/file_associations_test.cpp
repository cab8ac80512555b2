#include "core/file_associations.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(FileAssociations, EveryCallAnswersThatOnlyWindowsRegisters) {
  FileAssociationService& s = fileAssociationService();
  EXPECT_EQ(&s, &fileAssociationService());
  // Unregistering first, then registering twice: the same answers every time.
  for (int i = 0; i < 2; ++i) {
    const FileAssociationResult un = s.unregisterAssociations().result();
    EXPECT_FALSE(un.success);
    EXPECT_EQ(un.message, "文件关联取消仅支持 Windows。");
  }
  for (int i = 0; i < 2; ++i) {
    const FileAssociationResult reg = s.registerAssociations().result();
    EXPECT_FALSE(reg.success);
    EXPECT_EQ(reg.message, "文件关联注册仅支持 Windows。");
  }
}
