/*
 * Decides from a path and a policy whether opening deserves a warning, and checks the size and
 * text it carries. The tests create files of a chosen length in a temporary folder and pass them
 * to largeFileWarningForPath, which returns an empty optional when there is nothing to ask. A .shp
 * path is measured with its companion files, a .tif or .tiff path alone, and the other types tried
 * here give no warning at any size. The policy is passed in as an argument, so no stored
 * preference plays a part. The last test covers the policy's own clamping and unit conversion.
 */
#include "features/open/large_file_warning.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace terrakit;

namespace {

// The 64-bit type carries over into products such as 20 * GB, which would overflow an int.
constexpr qint64 MB = qint64(1) << 20;
constexpr qint64 GB = MB << 10;

// A file of `bytes` without writing them: sparse, so gigabytes cost nothing on disk.
QString sparse(const test::TempDir& dir, const QString& name, qint64 bytes) {
  const QString path = dir.file(name);
  QFile f(path);
  // ASSERT macros need a function returning void, so a failure here is recorded and the path is
  // still returned.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
  EXPECT_TRUE(f.resize(bytes)) << qPrintable(path);
  return path;
}

}  // namespace

TEST(LargeFileWarning, ShapefileBundleIsMeasuredAsAWhole) {
  const qint64 threshold = 300 * MB;  // 314 572 800 bytes
  ASSERT_EQ(threshold, 314572800);
  // The threshold is inclusive: a total equal to it warns, one byte less does not.
  for (qint64 total : {threshold, threshold - 1}) {
    test::TempDir dir;
    const QString shp = sparse(dir, "parcels.shp", 200 * MB);
    sparse(dir, "parcels.dbf", 90 * MB);
    sparse(dir, "parcels.shx", 9 * MB);
    sparse(dir, "parcels.prj", 1000);
    sparse(dir, "parcels.cpg", 5);
    sparse(dir, "parcels.sbn", 0);
    // Fills the bundle up to the wanted total. The files above add up to 299 MB + 1005 bytes,
    // which leaves 1,047,571 bytes to reach 300 MB, or one fewer in the second pass.
    sparse(dir, "parcels.qix", total - 299 * MB - 1005);
    // If this were counted, the second pass would come to about 350 MB and warn.
    sparse(dir, "parcels.xml", 50 * MB);  // not part of the bundle
    const auto w = largeFileWarningForPath(shp, LargeFileOpenPolicy::kDefault);
    if (total == threshold) {
      ASSERT_TRUE(w);
      EXPECT_EQ(w->kind, "SHP");
      EXPECT_EQ(w->bytes, threshold);
      EXPECT_FALSE(w->isAndroid);
      EXPECT_EQ(w->message(), "SHP 文件较大（约 300 MB），加载可能需要较长时间，请耐心等待。");
    } else {
      EXPECT_FALSE(w) << "one byte below the threshold";
    }
  }
}

TEST(LargeFileWarning, BundleWithoutItsShpOrWithUpperCaseNames) {
  test::TempDir dir;
  sparse(dir, "a.dbf", 400 * MB);
  // The .shp itself does not exist; the companions found beside its name still count.
  const auto w = largeFileWarningForPath(dir.file("a.shp"), LargeFileOpenPolicy::kDefault);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bytes, 400 * MB);
  EXPECT_FALSE(largeFileWarningForPath(dir.file("none.shp"), LargeFileOpenPolicy::kDefault));

  // Neither file reaches 300 MB alone, so the warning appears only if both upper-case names are
  // found: 250 + 60 = 310.
  sparse(dir, "B.SHP", 250 * MB);
  sparse(dir, "B.DBF", 60 * MB);
  const auto upper = largeFileWarningForPath(dir.file("B.SHP"), LargeFileOpenPolicy::kDefault);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->bytes, 310 * MB);
}

TEST(LargeFileWarning, RasterSizesAndTexts) {
  struct Case {
    const char* name;
    qint64 bytes;
    int rasterThresholdMb;
    const char* sizeText;  // nullptr: no warning
  };
  // The unit is chosen before rounding, which is why 1023.99 MB reads "1024 MB" and not "1.00 GB".
  // Decimals shrink as the number grows: 1.50 GB but 12.0 GB, 5.0 MB but 10 MB.
  const Case cases[] = {
      {"image.TIF", GB + GB / 2, 1024, "1.50 GB"},
      {"big.tiff", 12 * GB, 1024, "12.0 GB"},
      {"exact.tif", GB, 1024, "1.00 GB"},
      {"below.tif", GB - 1, 1024, nullptr},
      {"small.tif", 5 * MB, 1, "5.0 MB"},
      {"almost.tif", 1073731256, 1, "1024 MB"},  // 1023.99 MB stays in MB
      {"ten.tif", 10 * MB, 1, "10 MB"},
      {"empty.tif", 0, 1, nullptr},
      {"data.gpkg", 20 * GB, 1, nullptr},
      {"data.img", 20 * GB, 1, nullptr},
      {"data.geojson", 20 * GB, 1, nullptr},
      {"tif", 20 * GB, 1, nullptr},  // no extension at all
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = sparse(dir, c.name, c.bytes);
    LargeFileOpenPolicy policy;
    policy.desktopRasterThresholdMb = c.rasterThresholdMb;
    const auto w = largeFileWarningForPath(path, policy);
    if (!c.sizeText) {
      EXPECT_FALSE(w);
      continue;
    }
    ASSERT_TRUE(w);
    EXPECT_EQ(w->kind, "TIF");
    EXPECT_EQ(w->bytes, c.bytes);
    EXPECT_EQ(w->message(),
              QStringLiteral("TIF 文件较大（约 %1），加载可能需要较长时间，请耐心等待。")
                  .arg(QString::fromUtf8(c.sizeText)));
  }
  // Built by hand because the lookup reports isAndroid as false in these tests; only the wording
  // differs.
  LargeFileWarning android{"TIF", 300 * MB, true};
  EXPECT_EQ(android.message(),
            "TIF 文件较大（约 300 MB），安卓端加载可能需要较长时间，请耐心等待。");
}

TEST(LargeFileWarning, PolicyOffMissingFilesAndFoldersGiveNone) {
  test::TempDir dir;
  const QString tif = sparse(dir, "huge.tif", 2 * GB);
  // Shows that the file does warn by default, so the next result can come only from the switch.
  EXPECT_TRUE(largeFileWarningForPath(tif, LargeFileOpenPolicy::kDefault));
  EXPECT_FALSE(largeFileWarningForPath(tif, LargeFileOpenPolicy::kDefault.copyWith(false)));
  EXPECT_FALSE(largeFileWarningForPath(dir.file("missing.tif"), LargeFileOpenPolicy::kDefault));
  QDir(dir.path()).mkdir("folder.tif");
  EXPECT_FALSE(largeFileWarningForPath(dir.file("folder.tif"), {true, 1, 1, 1, 1}));
  // Thresholds below 1 count as 1 MB.
  const QString small = sparse(dir, "small.tif", MB);
  EXPECT_TRUE(largeFileWarningForPath(small, {true, -3, 300, 256, 100}));
}

TEST(LargeFileOpenPolicy, NormaliseCopyAndThresholds) {
  const LargeFileOpenPolicy d = LargeFileOpenPolicy::kDefault;
  // The fields are the switch, then the thresholds in MB for desktop raster, desktop shapefile,
  // Android raster and Android shapefile.
  EXPECT_EQ(d, (LargeFileOpenPolicy{true, 1024, 300, 256, 100}));
  EXPECT_EQ((LargeFileOpenPolicy{false, 0, -1, 5, -100}).normalized(),
            (LargeFileOpenPolicy{false, 1, 1, 5, 1}));
  // An absent argument keeps the old value, while a given one is also raised to at least 1, so 0
  // becomes 1.
  EXPECT_EQ(d.copyWith(std::nullopt, 0), (LargeFileOpenPolicy{true, 1, 300, 256, 100}));
  EXPECT_EQ(d.copyWith(false, std::nullopt, std::nullopt, 64, 0),
            (LargeFileOpenPolicy{false, 1024, 300, 64, 1}));
  // The first argument selects Android, the second a shapefile.
  EXPECT_EQ(d.thresholdBytesFor(false, false), 1024 * MB);
  EXPECT_EQ(d.thresholdBytesFor(false, true), 300 * MB);
  EXPECT_EQ(d.thresholdBytesFor(true, false), 256 * MB);
  EXPECT_EQ(d.thresholdBytesFor(true, true), 100 * MB);
  // The conversion clamps by itself, so a policy that was never normalised still gives at least 1
  // MB.
  EXPECT_EQ((LargeFileOpenPolicy{true, -7, 0, 0, 0}).thresholdBytesFor(false, false), MB);
  // Largest storable threshold does not overflow.
  EXPECT_EQ((LargeFileOpenPolicy{true, 2147483647, 1, 1, 1}).thresholdBytesFor(false, false),
            qint64(2147483647) << 20);
}
