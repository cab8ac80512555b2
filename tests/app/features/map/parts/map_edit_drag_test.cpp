// Edit gestures on the map view: drags of features and vertices, the box selections and
// deleting the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/editing/edit_session.h"
#include "features/map/parts/map_edit_part.h"
#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

class MapEditDrag : public test::MapViewFixture {
protected:
  MapEditPart& edit() { return state().edit(); }
};

TEST_F(MapEditDrag, PackedFeaturesMeetingABoxComeAscendingThroughTheGrid) {
  // Three boxes side by side in Mercator units, and one whose box is unknown.
  auto data = std::make_shared<LayerData>();
  data->featureCount = 4;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  data->featureBboxes = {0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 1, nan, nan, nan, nan};
  data->bounds = {0, 0, 5, 1};
  MapLayer layer("l", "l", QColor(Qt::red), data);
  struct Case {
    std::array<double, 4> box;
    QList<int> hits;
  } cases[] = {
      {{0.5, 0.5, 4.5, 0.6}, {0, 1, 2}}, {{1, 0, 2, 1}, {0, 1}},  // touching edges count
      {{1.1, 0.2, 1.9, 0.3}, {}},        {{-10, -10, 10, 10}, {0, 1, 2}}, {{4.5, 2, 4.6, 3}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edit()._featureIndicesIntersectingBounds(layer, c.box), c.hits)
        << c.box[0] << "," << c.box[1] << "," << c.box[2] << "," << c.box[3];
  // The grid is built once per data.
  EXPECT_EQ(edit()._snapIndexCache.size(), 1);
  MapLayer empty("e", "e", QColor(Qt::red), nullptr);
  EXPECT_TRUE(edit()._featureIndicesIntersectingBounds(empty, {0, 0, 1, 1}).isEmpty());
}

}  // namespace
}  // namespace terrakit
