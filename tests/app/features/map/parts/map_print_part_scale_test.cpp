// The exported page is drawn at the scale it states: a known ground distance is measured on the
// PDF as GDAL renders it, east-west and north-south, in both scale modes.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "core/app_prefs.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/save_picker.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

constexpr double kA = 6378137.0, kE2 = 0.00669437999014132;
constexpr double kDpi = 200;
constexpr double kLat0 = 30.0, kLng0 = 117.0;

// Degrees of longitude and latitude per metre of ground east and north at kLat0.
double lngPerMetre() {
  const double phi = kLat0 * std::numbers::pi / 180, s = std::sin(phi);
  return 1 / (kA * std::cos(phi) / std::sqrt(1 - kE2 * s * s)) * 180 / std::numbers::pi;
}
double latPerMetre() {
  const double s = std::sin(kLat0 * std::numbers::pi / 180);
  return 1 / (kA * (1 - kE2) / std::pow(1 - kE2 * s * s, 1.5)) * 180 / std::numbers::pi;
}

// A box `x0..x1` east and `y0..y1` north of the centre, in metres.
test::LngLatRing groundBox(double x0, double y0, double x1, double y1) {
  return test::boxRing(kLng0 + x0 * lngPerMetre(), kLat0 + y0 * latPerMetre(),
                       kLng0 + x1 * lngPerMetre(), kLat0 + y1 * latPerMetre());
}

// The page's pixels as GDAL renders the PDF: reddish or not.
struct Page {
  int width = 0, height = 0;
  std::vector<bool> red;
  bool at(int x, int y) const { return red[size_t(y) * size_t(width) + size_t(x)]; }
};

std::optional<Page> renderPdf(const QString& path) {
  GDALAllRegister();
  CPLSetConfigOption("GDAL_PDF_DPI", QByteArray::number(kDpi).constData());
  GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
  CPLSetConfigOption("GDAL_PDF_DPI", nullptr);
  if (!ds) return std::nullopt;
  Page page;
  page.width = GDALGetRasterXSize(ds);
  page.height = GDALGetRasterYSize(ds);
  std::vector<uint8_t> bands[3];
  bool ok = GDALGetRasterCount(ds) >= 3;
  for (int b = 0; ok && b < 3; ++b) {
    bands[b].resize(size_t(page.width) * size_t(page.height));
    ok = GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, page.width, page.height,
                      bands[b].data(), page.width, page.height, GDT_Byte, 0, 0) == CE_None;
  }
  GDALClose(ds);
  if (!ok) return std::nullopt;
  page.red.resize(bands[0].size());
  for (size_t i = 0; i < page.red.size(); ++i)
    page.red[i] =
        int(bands[0][i]) - int(bands[1][i]) > 60 && int(bands[0][i]) - int(bands[2][i]) > 60;
  return page;
}

// A bar crossed by a line: its middle and its width (pixels).
struct Crossing {
  double centre = 0;
  double width = 0;
};

// The bars a line from `from` to `to` (pixels) crosses, in order: red pixels less than `gapPx`
// apart belong to one bar, so a bar drawn as an outline over a paler fill counts once.
std::vector<Crossing> crossings(const Page& page, bool row, int at, int from, int to,
                                double gapPx) {
  std::vector<Crossing> out;
  const int n = std::min(to, row ? page.width : page.height);
  int first = -1, last = -1;
  const auto close = [&] {
    if (first >= 0 && last - first >= 2)
      out.push_back({(first + last) / 2.0, double(last - first)});
    first = last = -1;
  };
  for (int i = std::max(0, from); i < n; ++i) {
    if (!(row ? page.at(i, at) : page.at(at, i))) continue;
    if (first >= 0 && i - last > gapPx) close();
    if (first < 0) first = i;
    last = i;
  }
  close();
  return out;
}

class PrintScale : public test::ShownMapViewFixture {
protected:
  void SetUp() override {
    ShownMapViewFixture::SetUp();
    AppPrefs::instance().resetForTesting(prefsDir.path());
    PlatformServices::instance().registerFilePicker(&picker);
  }
  void TearDown() override {
    PlatformServices::instance().registerFilePicker(nullptr);
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  // Four bars 40 m thick: their centre lines 1,000 m apart east-west and 800 m north-south.
  void addBars() {
    const std::vector<test::LngLatFeature> bars = {
        {groundBox(-520, -300, -480, 300)},
        {groundBox(480, -300, 520, 300)},
        {groundBox(-300, -420, 300, -380)},
        {groundBox(-300, 380, 300, 420)},
    };
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(bars));
    auto layer = std::make_shared<MapLayer>(QStringLiteral("bars"), QStringLiteral("标尺"),
                                            QColor(Qt::red), data);
    // Outlined in red too, so that every drawn pixel of a bar is one the crossings count.
    layer->borderColor = QColor(Qt::red);
    state().layers().insertOnTop(LRef::vector(layer));
  }

  test::TempDir prefsDir;
  test::TempDir out;
  test::SavePicker picker;
};

TEST_F(PrintScale, TheExportedPdfIsDrawnAtTheStatedScale) {
  struct Case {
    const char* name;
    PrintScaleMode mode;
    int fixed;
  };
  const Case cases[] = {{"fit", PrintScaleMode::fitExtent, 0},
                        {"fixed", PrintScaleMode::fixedScale, 8000}};
  addBars();
  MapPrintPart& print = state().print();
  print._ensurePrintLayoutDecorations();
  ASSERT_TRUE(print._printLayoutPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintLayoutSpecChanges changes;
    changes.scaleMode = c.mode;
    if (c.fixed) changes.scaleDenominator = c.fixed;
    changes.dpi = 150;
    // The frame around the bars, as a user prints their data.
    changes.rangeMode = PrintLayoutRangeMode::visibleLayers;
    print._applyPrintLayoutSpec(print._printLayoutSpec.copyWith(changes));
    const int stated = print._printLayoutContext().scaleBar().scaleDenominator();
    if (c.fixed) {
      EXPECT_EQ(stated, c.fixed);
    } else {
      EXPECT_EQ(stated % 1000, 0) << stated;  // a round scale, as a map states it
    }

    const QString path = out.file(QString::fromLatin1(c.name) + ".pdf");
    picker.savePath = path;
    const QFuture<void> f = print._exportPrintLayoutPdfFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(QFile::exists(path)) << state().panels().lastToast.toStdString();
    const std::optional<Page> page = renderPdf(path);
    ASSERT_TRUE(page) << "GDAL could not render the PDF";

    // Only the map frame is looked at (the legend has a red swatch of its own).
    const std::optional<PrintLayoutItem> frameItem = print._printLayoutPage->mapFrameItem();
    ASSERT_TRUE(frameItem);
    const double pxPerMm = kDpi / 25.4;
    const int left = int(frameItem->rectMm.left * pxPerMm) + 4;
    const int right = int(frameItem->rectMm.right * pxPerMm) - 4;
    const int top = int(frameItem->rectMm.top * pxPerMm) + 4;
    const int bottom = int(frameItem->rectMm.bottom * pxPerMm) - 4;

    // The bars' middle: 300 m below the first row that crosses the two upright bars (each 40 m
    // wide, where the horizontal ones are 600 m long), then a column halfway between them.
    const double pxPerMetre = 1000.0 / stated * pxPerMm;
    const double gap = 100 * pxPerMetre;
    const auto twoNarrow = [&](const std::vector<Crossing>& c) {
      return c.size() == 2 && c[0].width < 80 * pxPerMetre && c[1].width < 80 * pxPerMetre;
    };
    int row = -1;
    for (int y = top; y < bottom && row < 0; y += 2)
      if (twoNarrow(crossings(*page, true, y, left, right, gap))) row = y + int(300 * pxPerMetre);
    ASSERT_GE(row, 0);
    const std::vector<Crossing> across = crossings(*page, true, row, left, right, gap);
    ASSERT_TRUE(twoNarrow(across)) << across.size();
    const int column = int((across[0].centre + across[1].centre) / 2);
    const std::vector<Crossing> down = crossings(*page, false, column, top, bottom, gap);
    ASSERT_TRUE(twoNarrow(down)) << down.size();

    const double eastWest = (across[1].centre - across[0].centre) / pxPerMetre;
    const double northSouth = (down[1].centre - down[0].centre) / pxPerMetre;
    EXPECT_NEAR(eastWest, 1000, 1000 * 0.005) << "1:" << stated;
    EXPECT_NEAR(northSouth, 800, 800 * 0.005) << "1:" << stated;
  }
}

}  // namespace
}  // namespace terrakit
