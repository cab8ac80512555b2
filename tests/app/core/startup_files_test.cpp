#include "core/startup_files.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(StartupFiles, KeepsOnlyDataSetsInArgumentOrder) {
  EXPECT_EQ(collectStartupOpenPaths({"--flag", "/d/a.SHP", "/d/readme.txt", "/d/b.tif"}),
            (QStringList{"/d/a.SHP", "/d/b.tif"}));
  EXPECT_TRUE(collectStartupOpenPaths({"/d/x.json", "/d/.shp", "/d/noext", "--x.shp"}).isEmpty());
  EXPECT_EQ(collectStartupOpenPaths({"/d.v/a.mbtiles", "rel/b.GPKG"}),
            (QStringList{"/d.v/a.mbtiles", "rel/b.GPKG"}));
}
