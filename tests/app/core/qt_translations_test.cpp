#include "core/qt_translations.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QLibraryInfo>
#include <QPushButton>

namespace terrakit {
namespace {

TEST(QtTranslations, StandardButtonsReadChineseWhenTheFilesArePresent) {
  // The translations stay for the rest of the process once installed, so the missing-files case
  // shows only before that (on a repeated run it was installed by the first).
  QDialogButtonBox before(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  if (before.button(QDialogButtonBox::Ok)->text() != QStringLiteral("确定")) {
    EXPECT_FALSE(installQtChineseTranslations(QStringLiteral("/nonexistent/translations")));
    QDialogButtonBox english(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_NE(english.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  }

  const QDir dir(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (!dir.exists(QStringLiteral("qtbase_zh_CN.qm")))
    GTEST_SKIP() << "Qt's Chinese translations (qt6-translations-l10n) are not installed";
  ASSERT_TRUE(installQtChineseTranslations());
  EXPECT_TRUE(installQtChineseTranslations());  // once per process
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

}  // namespace
}  // namespace terrakit
