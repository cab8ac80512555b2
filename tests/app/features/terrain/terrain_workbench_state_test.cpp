// The 3D toolbar's drape status texts.
#include <gtest/gtest.h>

#include "features/terrain/terrain_workbench_state.h"

namespace terrakit {
namespace {

// Checks the text a drape status shows: a fixed prefix, the text of its kind and, after a dot, the
// name with its outer blanks cut. A table pairs kinds and names with the expected label; the
// shared empty status is then checked by itself.
TEST(TerrainDrapeStatus, LabelNamesTheKindAndTheTrimmedName) {
  using K = TerrainDrapeKind;
  const std::optional<QString> none;
  const struct {
    TerrainDrapeKind kind;
    std::optional<QString> name;
    QString label;
  } cases[] = {
      {K::orthophoto, QStringLiteral("dem"), QStringLiteral("贴地影像：正射影像 · dem")},
      {K::orthophoto, QStringLiteral("  dem 2024 "),
       QStringLiteral("贴地影像：正射影像 · dem 2024")},
      {K::mbtiles, QStringLiteral("卫星"), QStringLiteral("贴地影像：MBTiles · 卫星")},
      {K::onlineBasemap, QStringLiteral("影像底图"),
       QStringLiteral("贴地影像：在线底图 · 影像底图")},
      // No name, or only blanks: the kind alone.
      {K::onlineBasemap, none, QStringLiteral("贴地影像：在线底图")},
      {K::mbtiles, QStringLiteral("   "), QStringLiteral("贴地影像：MBTiles")},
      // Nothing draped says so whatever the name.
      {K::none, QStringLiteral("dem"), QStringLiteral("贴地影像：无")},
      {K::none, none, QStringLiteral("贴地影像：无")},
  };
  for (const auto& c : cases) {
    // The expected label is the trace text, so a failing row names itself.
    SCOPED_TRACE(c.label.toStdString());
    EXPECT_EQ((TerrainDrapeStatus{c.kind, c.name}).label(), c.label);
  }
  // The shared constant has to equal the table's last row: kind none and no name.
  EXPECT_EQ(kNoTerrainDrape.kind, K::none);
  EXPECT_FALSE(kNoTerrainDrape.name);
  EXPECT_EQ(terrainDrapeKindText(K::none), QStringLiteral("无"));
}

}  // namespace
}  // namespace terrakit
