#pragma once
// The geometry of a print page: where the sheet sits on the screen, which part of the map the
// map frame shows, and what the page prints beside the map (scale bar, grid labels, scale).
//
// Page lengths are millimetres from the sheet's top-left corner, x right and y down. Map
// coordinates are the map view's unit-sphere Mercator (x the longitude in radians, y north);
// the extent and scale functions also take projected metres: any width or coordinate whose
// magnitude exceeds 2π + 0.1 is taken to be metres, not radians.
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// A rectangle as (left, top, right, bottom), kept as given: a stored rectangle may have its
// edges in any order, and nothing here sorts them.
struct PrintRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  double width() const { return right - left; }
  double height() const { return bottom - top; }
  QPointF center() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool operator==(const PrintRect&) const = default;
};

// Above this magnitude a map width or coordinate is metres (2π + 0.1).
inline constexpr double kPrintRadianLimit = 6.383185307179586;
inline constexpr double kPrintEarthRadiusM = 6378137.0;

// Metres of ground per radian of longitude along the parallel at geodetic latitude `phi`
// (radians) on the WGS 84 ellipsoid: the map's x is the longitude, so this is what a frame's
// width measures on the ground.
double printParallelRadiusM(double phi);
// How much taller than wide the map's Mercator plane draws a small square of ground at `phi`
// is undone by: the map's y comes from the geodetic latitude on a sphere, which stretches
// north-south distances by N/M against east-west ones (0.5 % at 30°). A frame drawn with its y
// scaled by this ratio (M/N, below 1) shows the ground at one scale in both directions. 1 for
// an extent in metres.
double printFrameYScale(const PrintRect& extent);

// Places the sheet in the map view's area with a zoom and a pan.
class PrintLayoutViewportTransform {
public:
  PrintLayoutViewportTransform(QSizeF pageSizeMm, double pixelsPerMm, QPointF originPx);

  // The sheet centred in the viewport with a 32 px border on every side, scaled by `zoom`
  // about the viewport's centre and moved by `viewOffsetPx`. The scale is always positive.
  static PrintLayoutViewportTransform fit(QSizeF pageSizeMm, QSizeF viewportPx, double zoom,
                                          QPointF viewOffsetPx = {});

  QSizeF pageSizeMm() const { return _pageSizeMm; }
  double pixelsPerMm() const { return _pixelsPerMm; }
  QPointF originPx() const { return _originPx; }

  QRectF pageToScreenRect(const PrintRect& rectMm) const;
  QPointF screenToPage(QPointF px) const;
  QPointF screenDeltaToPage(QPointF deltaPx) const;
  // The sheet on the screen.
  QRectF pageRectPx() const;

  bool operator==(const PrintLayoutViewportTransform&) const = default;

private:
  QSizeF _pageSizeMm;
  double _pixelsPerMm;
  QPointF _originPx;
};

// The extent around `bounds` with `enlargeFraction` added on each side (0.08 when not finite,
// else 0..0.45), widened to the frame's `aspect` (width / height) and centred on the bounds.
PrintRect printLayoutExtentForBounds(const PrintRect& bounds, double aspect,
                                     double enlargeFraction);
// The extent that a frame `frameWidthMm` wide shows at 1 : `scaleDenominator` around `center`:
// its width is the frame's ground width on the ellipsoid, its height that of a frame
// `frameWidthMm / aspect` high drawn with printFrameYScale.
PrintRect printLayoutExtentForFixedScale(QPointF center, double scaleDenominator, double aspect,
                                         double frameWidthMm);
// The extent `extent` (around the data, say) at the round scale the page then states: the
// smallest round denominator (PrintScaleBarSpec::_roundScaleDenominatorUp) at which the frame
// still shows all of `extent`, the frame drawn at exactly that scale around the same centre.
// What a frame `frameSizeMm` shows of `extent` when drawn with the extent's width across its
// width: the same centre and width, the height the frame's own at that scale (with
// printFrameYScale). The extent itself for a size without width or height.
PrintRect printFrameShownExtent(const PrintRect& extent, QSizeF frameSizeMm);
PrintRect printLayoutExtentAtRoundScale(const PrintRect& extent, double aspect,
                                        double frameWidthMm);

class PrintScaleBarSpec {
public:
  PrintScaleBarSpec() = default;
  PrintScaleBarSpec(double barLength, QString label, QString halfLabel, int scaleDenominator);

  // From the map view: `barLength` in logical pixels (72..220).
  static PrintScaleBarSpec fromMap(double viewportWidthPx, double groundWidthM);
  // From the map frame: `barLength` in millimetres of paper, at least 12 and never longer than
  // the frame.
  static PrintScaleBarSpec fromMapFrame(double frameWidthMm, double groundWidthM);

  double barLength() const { return _barLength; }
  // The distance of the whole bar, e.g. "1 km".
  const QString& label() const { return _label; }
  // The distance at the bar's midpoint, e.g. "500 m".
  const QString& halfLabel() const { return _halfLabel; }
  // The scale 1 : n that the page shows.
  int scaleDenominator() const { return _scaleDenominator; }

  bool operator==(const PrintScaleBarSpec&) const = default;

  // The nearest of 1, 2, 4, 6, 8 and 10 times a power of ten; ties go to the larger.
  static double _niceDistance(double targetM);
  // "1 km", "2.5 km", "500 m", "0.1 m".
  static QString _formatDistance(double meters);
  // Rounded to thousands from 1000, hundreds from 100, else to units; 1..999999999.
  static int _safeScaleDenominator(double value);
  // The same steps, rounded up: the round scale at which a frame still shows what it must.
  static int _roundScaleDenominatorUp(double value);
  // The whole number nearest `value`, 1..999999999: what a page states for the scale its
  // frame is drawn at.
  static int _statedScaleDenominator(double value);

private:
  double _barLength = 160;
  QString _label = QStringLiteral("1 km");
  QString _halfLabel = QStringLiteral("500 m");
  int _scaleDenominator = 60000;
};

class PrintGridSpec {
public:
  PrintGridSpec() = default;
  // Labels spread evenly from one edge to the other (the first at the edge, the last at the
  // opposite edge; one alone in the middle).
  PrintGridSpec(QStringList xLabels, QStringList yLabels);
  // Labels at their lines: `xPositions` the fractions of the width from the left edge,
  // `yPositions` of the height from the top edge, one for each label.
  PrintGridSpec(QStringList xLabels, QList<double> xPositions, QStringList yLabels,
                QList<double> yPositions);

  // The extent's own coordinates: five labels from its left edge to its right edge and four
  // from its top value to its bottom value, the lines at the quarters and thirds between.
  static PrintGridSpec fromBounds(const PrintRect& bounds);
  // A Mercator extent in radians as a graticule: lines on round longitudes and latitudes (a
  // step of whole degrees, minutes or seconds, or tenths to thousandths of a second, about a
  // quarter of the width and a third of the height apart), each labelled with its own value,
  // west to east and north to south.
  static PrintGridSpec fromMercatorBounds(const PrintRect& bounds);

  const QStringList& xLabels() const { return _xLabels; }
  const QStringList& yLabels() const { return _yLabels; }
  // Where each label's line lies: 0 the left (top) edge, 1 the right (bottom) edge.
  const QList<double>& xPositions() const { return _xPositions; }
  const QList<double>& yPositions() const { return _yPositions; }

  bool operator==(const PrintGridSpec&) const = default;

  // count (1..8) + 1 texts evenly spaced from `from` to `to`.
  static QStringList _labels(int count, double from, double to);
  static QString _format(double value);
  // Degrees as "-12°30′": whole minutes, rounded.
  static QString _formatDegreesMinutes(double degrees);
  // Degrees with `secondDecimals` < 0 as _formatDegreesMinutes, else with seconds carrying
  // that many decimals ("117°00′12″", "117°00′12.5″").
  static QString _formatDegreesMinutesSeconds(double degrees, int secondDecimals);
  // The round step, in seconds of arc, for lines about `targetSeconds` apart between
  // `lowSeconds` and `highSeconds`: never more than eight lines, at least one where the finest
  // step allows.
  static double _degreeStepSeconds(double lowSeconds, double highSeconds, double targetSeconds);
  // The decimals of a second a step's labels need (−1: whole minutes).
  static int _stepDecimals(double stepSeconds);

private:
  QStringList _xLabels;
  QList<double> _xPositions;
  QStringList _yLabels;
  QList<double> _yPositions;
};

// What the page prints beside the map, derived from the extent the map frame shows.
class PrintLayoutContext {
public:
  PrintLayoutContext(PrintScaleBarSpec scaleBar, PrintGridSpec grid, PrintRect extent);

  // Without a map frame: the map view's size and visible bounds (none: (0, 0, 1000, 1000)).
  static PrintLayoutContext fromMap(QSizeF viewportPx, const std::optional<PrintRect>& bounds);
  // From the map frame's extent and its width on paper; an extent without width or height
  // becomes (0, 0, 1000, 1000). With the frame's height, the context describes what the frame
  // shows: the extent's width at its centre, as high as the frame holds at that scale.
  static PrintLayoutContext fromMapFrame(const PrintRect& extent, double frameWidthMm,
                                         double frameHeightMm = 0);

  const PrintScaleBarSpec& scaleBar() const { return _scaleBar; }
  // A graticule for a Mercator extent in radians, the extent's own values for metres.
  const PrintGridSpec& grid() const { return _grid; }
  const PrintRect& extent() const { return _extent; }

  bool operator==(const PrintLayoutContext&) const = default;

  // The ground width of the extent in metres: metres as they are, radians at the extent's
  // middle latitude.
  static double _groundWidthMetersForBounds(const PrintRect& bounds);
  // Whether the extent is Mercator radians rather than metres.
  static bool _isRadianExtent(const PrintRect& bounds);
  static PrintGridSpec _gridFor(const PrintRect& bounds);

private:
  PrintScaleBarSpec _scaleBar;
  PrintGridSpec _grid;
  PrintRect _extent;
};

}  // namespace terrakit
