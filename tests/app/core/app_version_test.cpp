/*
 * Checks that the version is taken from a manifest's version line, and that a file which is
 * missing or has no usable version yields the fallback text.
 */
#include "core/app_version.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(AppVersion, ParseManifestVersionTable) {
  struct Case {
    const char* text;
    std::optional<QString> want;
  };
  // The first version line decides, even when its value is empty: the 9 on the line after it is
  // not used. Blanks around the key and value are dropped.
  const Case cases[] = {
      {"name: a\nversion: 1.2.3+45", QString("1.2.3+45")},
      {"  version:   2.0.0+1  ", QString("2.0.0+1")},
      {"version:\nversion: 9", std::nullopt},
      {"name: a\nbuild: 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseManifestVersion(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST(AppVersion, LoadFallsBackToUnknown) {
  test::TempDir dir;
  const QString empty = dir.write("m1.yaml", "version:\nversion: 9\n");
  const QString none = dir.write("m2.yaml", "name: x\n");
  EXPECT_EQ(loadAppVersion(empty).result(), QString("未知版本"));
  EXPECT_EQ(loadAppVersion(none).result(), QString("未知版本"));
  EXPECT_EQ(loadAppVersion(dir.file("missing.yaml")).result(), QString("未知版本"));
  // The build's own manifest carries a version with its build suffix.
  EXPECT_TRUE(loadAppVersion().result().contains('+'));
}
