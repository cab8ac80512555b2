/*
 * Checks that the association service is one shared object whose register and unregister calls
 * finish as failures, each with the text for its own action.
 */
#include "core/file_associations.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(FileAssociations, EveryCallAnswersThatRegistrationIsUnavailable) {
  FileAssociationService& s = fileAssociationService();
  EXPECT_EQ(&s, &fileAssociationService());
  // Unregistering first, then registering twice: the same answers every time.
  for (int i = 0; i < 2; ++i) {
    // result() blocks this thread, so the answer has to come without help from its event loop.
    const FileAssociationResult un = s.unregisterAssociations().result();
    EXPECT_FALSE(un.success);
    EXPECT_EQ(un.message, fileAssociationUnavailableText(false));
  }
  for (int i = 0; i < 2; ++i) {
    const FileAssociationResult reg = s.registerAssociations().result();
    EXPECT_FALSE(reg.success);
    EXPECT_EQ(reg.message, fileAssociationUnavailableText(true));
  }
}

// The platform is chosen at compile time, so one build checks one pair of texts.
TEST(FileAssociations, AnswersNameNoOtherPlatformOnLinux) {
#if defined(Q_OS_LINUX)
  EXPECT_EQ(fileAssociationUnavailableText(true), "当前系统不支持文件关联注册。");
  EXPECT_EQ(fileAssociationUnavailableText(false), "当前系统不支持取消文件关联。");
#else
  EXPECT_EQ(fileAssociationUnavailableText(true), "文件关联注册仅支持 Windows。");
  EXPECT_EQ(fileAssociationUnavailableText(false), "文件关联取消仅支持 Windows。");
#endif
}
