// The exported page is drawn at the scale it states: a known ground distance is measured on the
// PDF as GDAL renders it, east-west and north-south, in both scale modes; and on the PNG of every
// paper size, orientation and resolution, the map, the scale bar, the legend's scale and the
// grid's edges all agree with the scale the user fixed.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <QFile>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "core/app_prefs.h"
#include "features/layout/map_decoration_preview.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "support/grid_label_value.h"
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

namespace terrakit {
namespace {

// ---- Every page at a fixed scale -------------------------------------------------------------

// Mercator y of a latitude in degrees, as the map draws it.
double mercatorYOf(double latDeg) {
  return std::log(std::tan(std::numbers::pi / 4 + latDeg * std::numbers::pi / 360));
}

// The page's PNG as pixels: red (the data) and dark (the scale bar's black).
struct PngPage {
  QImage image;
  bool red(int x, int y) const {
    const QRgb c = image.pixel(x, y);
    return qRed(c) - qGreen(c) > 60 && qRed(c) - qBlue(c) > 60;
  }
  bool dark(int x, int y) const { return qGray(image.pixel(x, y)) < 110; }
};

// Runs of `hit` pixels along a row (or column) from `from` to `to`: their middles and widths.
template <typename Hit>
std::vector<Crossing> runs(int from, int to, double gapPx, Hit&& hit) {
  std::vector<Crossing> out;
  int first = -1, last = -1;
  const auto close = [&] {
    if (first >= 0 && last - first >= 1)
      out.push_back({(first + last) / 2.0, double(last - first + 1)});
    first = last = -1;
  };
  for (int i = from; i < to; ++i) {
    if (!hit(i)) continue;
    if (first >= 0 && i - last > gapPx) close();
    if (first < 0) first = i;
    last = i;
  }
  close();
  return out;
}

// A 4527 coordinate (metres east and north) in longitude/latitude degrees.
class Gk39 {
public:
  Gk39() {
    OGRSpatialReferenceH gk = OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(gk, 4527);
    OSRImportFromEPSG(wgs, 4326);
    OSRSetAxisMappingStrategy(gk, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
    _t = OCTNewCoordinateTransformation(gk, wgs);
    OSRDestroySpatialReference(gk);
    OSRDestroySpatialReference(wgs);
  }
  ~Gk39() {
    if (_t) OCTDestroyCoordinateTransformation(_t);
  }
  bool ok() const { return _t != nullptr; }
  QPointF lngLat(double e, double n) const {
    double x = e, y = n;
    OCTTransform(_t, 1, &x, &y, nullptr);
    return {x, y};
  }

private:
  OGRCoordinateTransformationH _t = nullptr;
};

// Where the fixture's data lies: a centre and metres of the layer's own kind east and north.
struct Site {
  bool projected = false;
  Gk39* gk = nullptr;
  // A 4527 centre off the central meridian and off round numbers, near 30°N.
  static constexpr double kEast = 39512345.6, kNorth = 3320456.7;
  QPointF lngLat(double east, double north) const {
    if (projected) return gk->lngLat(kEast + east, kNorth + north);
    return {kLng0 + east * lngPerMetre(), kLat0 + north * latPerMetre()};
  }
  // A box in metres, its corners and edge midpoints taken through the projection.
  test::LngLatRing box(double x0, double y0, double x1, double y1) const {
    test::LngLatRing ring;
    const double xs[] = {x0, (x0 + x1) / 2, x1}, ys[] = {y0, (y0 + y1) / 2, y1};
    for (const double x : xs) ring.pts.push_back(lngLat(x, y0));
    ring.pts.push_back(lngLat(x1, ys[1]));
    for (int i = 2; i >= 0; --i) ring.pts.push_back(lngLat(xs[i], y1));
    ring.pts.push_back(lngLat(x0, ys[1]));
    return ring;
  }
};

TEST_F(PrintScale, EveryPageAtAFixedScaleMeasuresThatScale) {
  Gk39 gk;
  ASSERT_TRUE(gk.ok());
  struct Paper {
    const char* name;
    PrintPageSize size;
    PrintPageOrientation orientation;
    int dpi;
  };
  const Paper papers[] = {
      {"A4 portrait 150", PrintPageSize::a4, PrintPageOrientation::portrait, 150},
      {"A4 portrait 300", PrintPageSize::a4, PrintPageOrientation::portrait, 300},
      {"A4 landscape 150", PrintPageSize::a4, PrintPageOrientation::landscape, 150},
      {"A4 landscape 300", PrintPageSize::a4, PrintPageOrientation::landscape, 300},
      {"A3 portrait 150", PrintPageSize::a3, PrintPageOrientation::portrait, 150},
      {"A3 portrait 300", PrintPageSize::a3, PrintPageOrientation::portrait, 300},
      {"A3 landscape 150", PrintPageSize::a3, PrintPageOrientation::landscape, 150},
      {"A3 landscape 300", PrintPageSize::a3, PrintPageOrientation::landscape, 300},
  };
  MapPrintPart& print = state().print();
  for (const bool projected : {true, false}) {
    for (const int denominator : {10000, 2000}) {
      const Site site{projected, &gk};
      // Ground metres per millimetre of paper at the stated scale.
      const double g = denominator / 1000.0;
      // Two upright bars whose centre lines are 100 mm apart on paper, two level ones 80 mm
      // apart, each 4 mm thick, around the frame's middle (clear of the legend's corner).
      const std::vector<test::LngLatFeature> bars = {
          {site.box(-52 * g, -30 * g, -48 * g, 30 * g)},
          {site.box(48 * g, -30 * g, 52 * g, 30 * g)},
          {site.box(-30 * g, -42 * g, 30 * g, -38 * g)},
          {site.box(-30 * g, 38 * g, 30 * g, 42 * g)},
      };
      LayerDataOptions options;
      if (projected) {
        options.sourceIsProjected = true;
        options.crsName = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger zone 39");
      }
      auto data = std::make_shared<LayerData>(
          test::packLngLatLayer(bars, QStringLiteral("Polygon"), options));
      if (projected) data->epsg = 4527;
      auto layer = std::make_shared<MapLayer>(QStringLiteral("bars"), QStringLiteral("标尺"),
                                              QColor(Qt::red), data);
      layer->borderColor = QColor(Qt::red);
      state().layers().clear();
      state().layers().insertOnTop(LRef::vector(layer));
      if (!print._printLayoutMode) print._ensurePrintLayoutDecorations();
      ASSERT_TRUE(print._printLayoutPage);

      for (const Paper& paper : papers) {
        const std::string row = std::string(projected ? "EPSG:4527 " : "WGS 84 30N ") +
                                "1:" + std::to_string(denominator) + " " + paper.name;
        SCOPED_TRACE(row);
        print._applyPrintLayoutSpec(
            print._printLayoutSpec.copyWith({.pageSize = paper.size,
                                             .orientation = paper.orientation,
                                             .rangeMode = PrintLayoutRangeMode::visibleLayers,
                                             .scaleMode = PrintScaleMode::fixedScale,
                                             .scaleDenominator = denominator,
                                             .dpi = paper.dpi}));
        // The grid is drawn (the general template leaves it out).
        const QString gridId = QString::fromLatin1(PrintLayoutPage::kGridId);
        const QList<PrintLayoutItem>& items = print._printLayoutPage->items();
        const auto gridShown = std::find_if(
            items.begin(), items.end(), [&](const PrintLayoutItem& i) { return i.id == gridId; });
        ASSERT_NE(gridShown, items.end());
        if (!gridShown->visible) print._toggleDecorationVisible(gridId);
        const PrintLayoutPage& page = *print._printLayoutPage;
        const QFuture<std::optional<QByteArray>> f = print._capturePrintLayoutPagePng();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
        const std::optional<QByteArray> png = f.result();
        ASSERT_TRUE(png);
        PngPage shot{QImage::fromData(*png, "PNG")};
        ASSERT_FALSE(shot.image.isNull());
        const QSizeF mm = page.pageSizeMm();
        const double pxX = shot.image.width() / mm.width();
        const double pxY = shot.image.height() / mm.height();

        // The map: the bars' centre lines, across and down through the frame's middle.
        const std::optional<PrintLayoutItem> frame = page.mapFrameItem();
        ASSERT_TRUE(frame);
        const QPointF mid = QRectF(QPointF(frame->rectMm.left, frame->rectMm.top),
                                   QPointF(frame->rectMm.right, frame->rectMm.bottom))
                                .center();
        const int midX = int(mid.x() * pxX), midY = int(mid.y() * pxY);
        const std::vector<Crossing> across =
            runs(int((mid.x() - 62) * pxX), int((mid.x() + 62) * pxX), 8 * pxX,
                 [&](int x) { return shot.red(x, midY); });
        const std::vector<Crossing> down =
            runs(int((mid.y() - 52) * pxY), int((mid.y() + 52) * pxY), 8 * pxY,
                 [&](int y) { return shot.red(midX, y); });
        ASSERT_EQ(across.size(), 2u);
        ASSERT_EQ(down.size(), 2u);
        // The layer keeps its vertices as float32 Mercator (steps of about 1.3 m east-west
        // here): the page is measured against the bars as stored, not as meant.
        const auto stored = [](double v) { return double(float(v)); };
        const auto mercX = [](const QPointF& ll) { return ll.x() * std::numbers::pi / 180; };
        const auto mercY = [](const QPointF& ll) { return mercatorYOf(ll.y()); };
        const auto storedMid = [&](auto merc, QPointF a, QPointF b) {
          return (stored(merc(a)) + stored(merc(b))) / 2;
        };
        const double xW = storedMid(mercX, site.lngLat(-52 * g, 0), site.lngLat(-48 * g, 0));
        const double xE = storedMid(mercX, site.lngLat(48 * g, 0), site.lngLat(52 * g, 0));
        const double yS = storedMid(mercY, site.lngLat(0, -42 * g), site.lngLat(0, -38 * g));
        const double yN = storedMid(mercY, site.lngLat(0, 38 * g), site.lngLat(0, 42 * g));
        const double meantEw =
            100 * (xE - xW) / (mercX(site.lngLat(50 * g, 0)) - mercX(site.lngLat(-50 * g, 0)));
        const double meantNs =
            80 * (yN - yS) / (mercY(site.lngLat(0, 40 * g)) - mercY(site.lngLat(0, -40 * g)));
        const double eastWestMm = (across[1].centre - across[0].centre) / pxX;
        const double northSouthMm = (down[1].centre - down[0].centre) / pxY;
        const double mapErrEw = eastWestMm / meantEw - 1, mapErrNs = northSouthMm / meantNs - 1;

        // The scale bar: the black-to-white edges at a quarter and three quarters of the bar
        // (the outline's width does not move them) are half the bar apart.
        const auto barItem = std::find_if(
            page.items().begin(), page.items().end(),
            [](const PrintLayoutItem& i) { return i.type == MapDecorationType::scaleBar; });
        ASSERT_NE(barItem, page.items().end());
        const PrintRect& b = barItem->rectMm;
        std::optional<double> barMm;
        for (int y = int(b.bottom * pxY) - 2; y > int(b.top * pxY) && !barMm; --y) {
          const std::vector<Crossing> dark = runs(int(b.left * pxX), int(b.right * pxX), 1,
                                                  [&](int x) { return shot.dark(x, y); });
          if (dark.size() == 3 && dark[0].width > 4 && dark[1].width > 4) {
            const double quarterEdge = dark[0].centre + dark[0].width / 2;
            const double threeQuarterEdge = dark[1].centre + dark[1].width / 2;
            barMm = 2 * (threeQuarterEdge - quarterEdge) / pxX;
          }
        }
        ASSERT_TRUE(barMm);
        const MapDecorationInputs inputs = print._printLayoutDecorationInputs();
        const double logicalPpm = print._printLayoutTransform(page, false).pixelsPerMm();
        const PrintLayoutContext& context = inputs.context;
        const double metresPerMm =
            PrintLayoutContext::_groundWidthMetersForBounds(context.extent()) / inputs.frameWidthMm;
        const QString label =
            _ScaleBarDecorationPainter(&context.scaleBar(), metresPerMm, logicalPpm)
                ._drawing(b.width() * logicalPpm)
                .label;
        const double labelMetres = label.endsWith(QStringLiteral(" km"))
                                       ? label.chopped(3).toDouble() * 1000
                                       : label.chopped(2).toDouble();
        const double barErr = *barMm / (labelMetres * 1000 / denominator) - 1;

        // The grid's outer lines (the frame's edges) carry the longitudes and latitudes the
        // data is drawn at: the bars' lines, carried out to the edges, meet the labels' values.
        const PrintRect e = context.extent();
        const double west = e.left * 180 / std::numbers::pi,
                     east = e.right * 180 / std::numbers::pi;
        const double degrees = 180 / std::numbers::pi;
        const double perPx = (xE - xW) * degrees / (across[1].centre - across[0].centre);
        const double drawnWest =
            xW * degrees + (frame->rectMm.left * pxX - across[0].centre) * perPx;
        const double drawnEast =
            xW * degrees + (frame->rectMm.right * pxX - across[0].centre) * perPx;
        const double gridErrW = (drawnWest - west) / (east - west);
        const double gridErrE = (drawnEast - east) / (east - west);
        const double yPerPx = (yS - yN) / (down[1].centre - down[0].centre);
        const double drawnTop = yN + (frame->rectMm.top * pxY - down[0].centre) * yPerPx;
        const double drawnBottom = yN + (frame->rectMm.bottom * pxY - down[0].centre) * yPerPx;
        const double north = std::max(e.top, e.bottom), south = std::min(e.top, e.bottom);
        const double gridErrN = (drawnTop - north) / (north - south);
        const double gridErrS = (drawnBottom - south) / (north - south);
        // Every grid label against its line: through the page's own mapping (the extent
        // across the frame, which the map above is measured to be drawn at) a label states its
        // line's place within 0.5 m of ground.
        const auto gridItem = std::find_if(
            page.items().begin(), page.items().end(),
            [](const PrintLayoutItem& i) { return i.type == MapDecorationType::grid; });
        ASSERT_NE(gridItem, page.items().end());
        const PrintRect& gr = gridItem->rectMm;
        const PrintRect& fr = frame->rectMm;
        const PrintGridSpec& grid = context.grid();
        EXPECT_GE(grid.xLabels().size(), 2);
        EXPECT_GE(grid.yLabels().size(), 2);
        const double metresPerDegEast =
            printParallelRadiusM(kLat0 * std::numbers::pi / 180) / degrees;
        const double metresPerDegNorth = 1 / latPerMetre();
        double worstOnPage = 0;
        for (qsizetype i = 0; i < grid.xLabels().size(); ++i) {
          const QString& text = grid.xLabels()[i];
          const double stated = test::gridLabelDegrees(text);
          ASSERT_FALSE(std::isnan(stated)) << text.toStdString();
          const double lineMm = gr.left + gr.width() * grid.xPositions()[i];
          const double onPage = west + (east - west) * (lineMm - fr.left) / fr.width();
          const double errPage = std::abs(stated - onPage) * metresPerDegEast;
          EXPECT_LE(errPage, 0.5) << text.toStdString();
          worstOnPage = std::max(worstOnPage, errPage);
        }
        for (qsizetype i = 0; i < grid.yLabels().size(); ++i) {
          const QString& text = grid.yLabels()[i];
          const double stated = test::gridLabelDegrees(text);
          ASSERT_FALSE(std::isnan(stated)) << text.toStdString();
          const double lineMm = gr.top + gr.height() * grid.yPositions()[i];
          const double mercOnPage = north + (south - north) * (lineMm - fr.top) / fr.height();
          const double latOf = 2 * std::atan(std::exp(mercOnPage)) * degrees - 90;
          const double errPage = std::abs(stated - latOf) * metresPerDegNorth;
          EXPECT_LE(errPage, 0.5) << text.toStdString();
          worstOnPage = std::max(worstOnPage, errPage);
        }
        std::printf("[grid] %-34s %s | %s  worst %.6f m\n", row.c_str(),
                    qPrintable(grid.xLabels().join(u' ')), qPrintable(grid.yLabels().join(u' ')),
                    worstOnPage);

        std::printf(
            "[scale] %-34s map %+.3f%% %+.3f%%  bar %s %+.3f%%  grid W %+.3f%% E %+.3f%% "
            "N %+.3f%% S %+.3f%%  legend 1:%d  stated 1:%d\n",
            row.c_str(), 100 * mapErrEw, 100 * mapErrNs, qPrintable(label), 100 * barErr,
            100 * gridErrW, 100 * gridErrE, 100 * gridErrN, 100 * gridErrS,
            inputs.legend->scaleDenominator(), context.scaleBar().scaleDenominator());
        EXPECT_NEAR(mapErrEw, 0, 0.005);
        EXPECT_NEAR(mapErrNs, 0, 0.005);
        EXPECT_NEAR(barErr, 0, 0.005) << label.toStdString();
        EXPECT_NEAR(gridErrW, 0, 0.005);
        EXPECT_NEAR(gridErrE, 0, 0.005);
        EXPECT_NEAR(gridErrN, 0, 0.005);
        EXPECT_NEAR(gridErrS, 0, 0.005);
        EXPECT_EQ(context.scaleBar().scaleDenominator(), denominator);
        EXPECT_EQ(inputs.legend->scaleDenominator(), denominator);
      }
    }
  }
}

}  // namespace
}  // namespace terrakit

namespace terrakit {
namespace {

// The fixed scale outlives changes of the page: a customised page on another sheet, and a map
// frame made larger or smaller, still state and show 1:10,000, and the frame's extent keeps
// the frame's own shape.
TEST_F(PrintScale, TheFixedScaleHoldsWhenTheSheetOrTheFrameChanges) {
  addBars();
  MapPrintPart& print = state().print();
  print._ensurePrintLayoutDecorations();
  ASSERT_TRUE(print._printLayoutPage);
  print._applyPrintLayoutSpec(
      print._printLayoutSpec.copyWith({.rangeMode = PrintLayoutRangeMode::visibleLayers,
                                       .scaleMode = PrintScaleMode::fixedScale,
                                       .scaleDenominator = 10000}));
  const QString frameId = QString::fromLatin1(PrintLayoutPage::kMapFrameId);
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"title moved (customised)",
       [&] {
         print._moveDecoration(QString::fromLatin1(PrintLayoutPage::kTitleId), {12, 5});
       }},
      {"A3 landscape, items rescaled",
       [&] {
         print._applyPrintLayoutSpec(print._printLayoutSpec.copyWith(
             {.pageSize = PrintPageSize::a3, .orientation = PrintPageOrientation::landscape}));
       }},
      {"frame unlocked and made smaller",
       [&] {
         print._toggleDecorationLock(frameId);
         print._resizeDecoration(frameId, DecorationResizeHandle::bottomRight, {-90, -25});
       }},
      {"A4 portrait again", [&] {
         print._applyPrintLayoutSpec(print._printLayoutSpec.copyWith(
             {.pageSize = PrintPageSize::a4, .orientation = PrintPageOrientation::portrait}));
       }}};
  std::optional<PrintRect> lastFrame;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    const PrintLayoutPage& page = *print._printLayoutPage;
    const std::optional<PrintLayoutItem> frame = page.mapFrameItem();
    ASSERT_TRUE(frame);
    EXPECT_EQ(print._printLayoutContext().scaleBar().scaleDenominator(), 10000);
    EXPECT_EQ(print._effectivePrintLegendTemplate()->scaleDenominator(), 10000);
    const PrintRect& e = page.mapFrameContext().mapExtent;
    const double shownAspect = e.width() / (e.height() * printFrameYScale(e));
    EXPECT_NEAR(shownAspect, frame->rectMm.width() / frame->rectMm.height(), 1e-9);
    if (lastFrame) {
      EXPECT_NE(frame->rectMm, *lastFrame) << "the step changed nothing";
    }
    lastFrame = frame->rectMm;
  }
}

}  // namespace
}  // namespace terrakit
