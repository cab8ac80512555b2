// The export formats, the batch-export plan and cleaning layer names into file names.
#include "features/export/export_formats.h"

#include <QSet>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(SanitizeExportFileName, CleansNamesIntoFileNames) {
  // Trailing dots and spaces are removed together, so "图层. ." loses all of them, and a name with
  // nothing left becomes "图层". A tab or newline turns into an underscore instead of collapsing
  // like a space. A known data extension is dropped in either letter case, but ".shp" alone stays
  // because it has no stem, and "a.txt" keeps its unrelated extension.
  const struct {
    QString name;
    QString expected;
  } cases[] = {
      {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
      {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
      {QStringLiteral("  道路  图层. ."), QStringLiteral("道路 图层")},
      {QStringLiteral("..."), QStringLiteral("图层")},
      {QStringLiteral("   "), QStringLiteral("图层")},
      {QString(), QStringLiteral("图层")},
      {QStringLiteral("a\tb"), QStringLiteral("a_b")},
      {QStringLiteral("a\nb\x01"), QStringLiteral("a_b_")},
      // Wide (ideographic) spaces collapse like any other white space.
      {QStringLiteral("林班\u3000\u3000小班"), QStringLiteral("林班 小班")},
      {QStringLiteral("v1.2"), QStringLiteral("v1.2")},
      // A layer named after its file gives the file's stem.
      {QStringLiteral("a_xiaoban.shp"), QStringLiteral("a_xiaoban")},
      {QStringLiteral("小班.GPKG"), QStringLiteral("小班")},
      {QStringLiteral(".shp"), QStringLiteral(".shp")},
      {QStringLiteral("a.txt"), QStringLiteral("a.txt")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeExportFileName(c.name), c.expected) << c.name.toStdString();
  }
}

TEST(VectorExportFormats, NineInOrderLookedUpByExactId) {
  QStringList ids;
  for (const VectorExportFormat& f : vectorExportFormats()) ids << f.id;
  // The whole list is compared, so adding, removing or reordering a format means changing this
  // line too.
  EXPECT_EQ(ids, (QStringList{"geojson", "shp", "gpkg", "kml", "fgb", "csv", "dxf", "gml", "tab"}));
  const struct {
    QString id;
    std::optional<QString> driver;
  } cases[] = {
      {"geojson", QStringLiteral("GeoJSON")},
      {"shp", QStringLiteral("ESRI Shapefile")},
      {"tab", QStringLiteral("MapInfo File")},
      {"GeoJSON", std::nullopt},  // ids are case-sensitive
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = vectorExportFormatById(c.id);
    // An unknown id gives no format, which is mapped to an empty optional here so that found and
    // missing ids share one comparison.
    EXPECT_EQ(f ? std::optional<QString>(f->driver) : std::nullopt, c.driver) << c.id.toStdString();
  }
  const auto tab = vectorExportFormatById("tab");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->extension, QStringLiteral("tab"));
  EXPECT_EQ(tab->label, QStringLiteral("MapInfo TAB (.tab)"));
}

TEST(PlanBatchExportTargets, MarksSharedFileNamesAndExistingFiles) {
  // Records each path the planner asks about, so the number of lookups can be checked as well as
  // the answers.
  QStringList asked;
  const QSet<QString> present = {QStringLiteral("/out/湖泊.shp")};
  const auto exists = [&](const QString& p) {
    asked << p;
    return present.contains(p);
  };
  const QList<BatchExportTarget> plan = planBatchExportTargets(
      "/out", exists, ".shp",
      {QStringLiteral("河流"), QStringLiteral("河流"), QStringLiteral("湖泊")});
  // Both layers sharing a file name are marked, not just the second, and the clash is separate
  // from the flag for a file already on disk.
  const QList<BatchExportTarget> want = {
      {QStringLiteral("河流"), QStringLiteral("/out/河流.shp"), true, false},
      {QStringLiteral("河流"), QStringLiteral("/out/河流.shp"), true, false},
      {QStringLiteral("湖泊"), QStringLiteral("/out/湖泊.shp"), false, true},
  };
  EXPECT_EQ(plan, want);
  // One lookup per layer, even for the two that share a path.
  EXPECT_EQ(asked.size(), 3);

  // Names that clean to the same file clash; letter case alone does not.
  const QList<BatchExportTarget> cleaned = planBatchExportTargets(
      "/out/", [](const QString&) { return false; }, "geojson", {"a/b", "a_b", "A_b"});
  ASSERT_EQ(cleaned.size(), 3);
  EXPECT_EQ(cleaned[0].path, QStringLiteral("/out/a_b.geojson"));
  EXPECT_TRUE(cleaned[0].duplicate);
  EXPECT_TRUE(cleaned[1].duplicate);
  EXPECT_FALSE(cleaned[2].duplicate);
  // The target keeps the layer's original name; cleaning affects the path alone.
  EXPECT_EQ(cleaned[0].layerName, QStringLiteral("a/b"));
}

}  // namespace
}  // namespace terrakit
