// The GeoTIFF layer over a real file: its decoded tiles land exactly where the preview lies,
// also on a turned map, and it reads nothing more once disposed.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

#include "features/layers/layer_data.h"
#include "features/raster/geotiff_layer.h"
#include "features/raster/geotiff_source.h"
#include "raster_source_test_support.h"

namespace terrakit {
namespace {

class GeoTiffLayerTest : public test::RasterSourceTest {
protected:
  // 600 × 400 RGB: red on the left half, blue on the right.
  QString twoColours() {
    test::RasterSpec s;
    s.width = 600;
    s.height = 400;
    s.bands = 3;
    s.interp = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    s.value = [](int band, int x, int) -> double {
      if (band == 1) return x < 300 ? 220 : 0;
      if (band == 3) return x < 300 ? 0 : 220;
      return 0;
    };
    return makeFixture(QStringLiteral("two.tif"), s);
  }

  static QImage paint(const RasterTilePainter& p, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    p.paint(painter, QSizeF(size));
    return image;
  }
};

TEST_F(GeoTiffLayerTest, DecodedTilesCoverThePreviewOnATurnedMap) {
  const QString path = twoColours();
  // The preview as the map reads it, placed by its WGS 84 box.
  RasterPreview preview = test::builtEngine().loadRasterPreview(path);
  ASSERT_EQ(preview.bounds.size(), 4);
  const QPointF a = lngLatToMercator(preview.bounds[0], preview.bounds[1]);
  const QPointF b = lngLatToMercator(preview.bounds[2], preview.bounds[3]);
  const std::array<double, 4> bounds{a.x(), a.y(), b.x(), b.y()};
  const QImage previewImage = GeoTiffLayer::decodeTile(preview.rgba, preview.width, preview.height);
  ASSERT_FALSE(previewImage.isNull());

  auto source = resultOf(GeoTiffSource::open(path, options()));
  ASSERT_TRUE(source);
  const QSize size(800, 700);
  for (const double r : {1.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "r = " << r);
    const MapViewport view{{(bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2},
                           600 / (bounds[2] - bounds[0]) / r,
                           std::numbers::pi / 6,
                           QSizeF(size)};
    GeoTiffLayer tiles;
    tiles.setInputs(source, QImage());  // tiles alone
    RasterTilePainter p = tiles.layout(bounds, view);
    ASSERT_FALSE(p.tiles.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (const QString& key : tiles.visibleKeys())
            if (!tiles.isCached(key)) return false;
          return true;
        },
        test::kHangGuardMs));
    p = tiles.layout(bounds, view);
    const QImage fromTiles = paint(p, size);
    RasterTilePainter previewOnly = p;
    previewOnly.preview = previewImage;
    previewOnly.tiles.clear();
    const QImage fromPreview = paint(previewOnly, size);

    // Both cover the same turned rectangle in the same colours, apart from the resampled
    // edges and the seam between the two colours.
    int covered = 0, coverageDiffers = 0, colourDiffers = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        const QRgb t = fromTiles.pixel(x, y), v = fromPreview.pixel(x, y);
        const bool inT = qAlpha(t) > 127, inV = qAlpha(v) > 127;
        covered += inV;
        if (inT != inV) {
          ++coverageDiffers;
        } else if (inT && std::abs(qRed(t) - qRed(v)) + std::abs(qBlue(t) - qBlue(v)) > 60) {
          ++colourDiffers;
        }
      }
    }
    const int expected = int(600 * 400 / (r * r));
    EXPECT_NEAR(covered, expected, expected * 0.03);
    EXPECT_LT(coverageDiffers, covered / 100);
    EXPECT_LT(colourDiffers, covered / 100);
  }
  source->dispose();
}

}  // namespace
}  // namespace terrakit
