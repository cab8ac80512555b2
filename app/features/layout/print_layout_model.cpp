/*
 * Models a printed page as values: settings, plus items whose rectangles are in page millimetres.
 * Edits return a new page and leave the old one untouched; those that change one item go through a
 * shared helper that rebuilds the list. Screen drags come in through a viewport transform, and the
 * items go back out through it as screen rectangles. Stored text is parsed once into a JSON
 * object, then read with two degrees of tolerance: a bad settings field falls back to its default,
 * while certain wrong kinds in items or frame context throw and make the whole page unreadable.
 * Settings limits are enforced in one constructor, so read and edited settings obey the same
 * ranges.
 */
#include "features/layout/print_layout_model.h"

#include "core/app_prefs.h"
#include "core/bounded_json.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace terrakit {

namespace {

// ---- Names of stored enumeration values -----------------------------------------------------

template <typename E, std::size_t N>
using NameTable = std::array<std::pair<E, const char*>, N>;

// These strings are the stored format: text saved under a changed name no longer matches and reads
// as the default. The first entry of a table also serves as the fallback when writing.
constexpr NameTable<PrintPageSize, 2> kPageSizeNames{{
    {PrintPageSize::a4, "a4"},
    {PrintPageSize::a3, "a3"},
}};
constexpr NameTable<PrintPageOrientation, 2> kOrientationNames{{
    {PrintPageOrientation::portrait, "portrait"},
    {PrintPageOrientation::landscape, "landscape"},
}};
constexpr NameTable<PrintLayoutRangeMode, 3> kRangeModeNames{{
    {PrintLayoutRangeMode::currentView, "currentView"},
    {PrintLayoutRangeMode::visibleLayers, "visibleLayers"},
    {PrintLayoutRangeMode::selectedLayers, "selectedLayers"},
}};
constexpr NameTable<PrintScaleMode, 2> kScaleModeNames{{
    {PrintScaleMode::fitExtent, "fitExtent"},
    {PrintScaleMode::fixedScale, "fixedScale"},
}};
constexpr NameTable<PrintExportFormat, 3> kExportFormatNames{{
    {PrintExportFormat::png, "png"},
    {PrintExportFormat::jpeg, "jpeg"},
    {PrintExportFormat::pdf, "pdf"},
}};
// Unlike the settings enumerations, a type name not found here has no default on reading: the item
// that carries it is dropped from the page.
constexpr NameTable<MapDecorationType, 9> kDecorationTypeNames{{
    {MapDecorationType::mapFrame, "mapFrame"},
    {MapDecorationType::title, "title"},
    {MapDecorationType::legend, "legend"},
    {MapDecorationType::scaleBar, "scaleBar"},
    {MapDecorationType::northArrow, "northArrow"},
    {MapDecorationType::neatline, "neatline"},
    {MapDecorationType::grid, "grid"},
    {MapDecorationType::remark, "remark"},
    {MapDecorationType::metadata, "metadata"},
}};

// Linear search by value. The table must not be empty, because a value without an entry is written
// as the first name instead of failing.
template <typename E, std::size_t N>
const char* nameOf(const NameTable<E, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return table.front().second;
}

// ---- Readers of stored values ---------------------------------------------------------------

// The value whose name equals the text exactly; anything else is none.
template <typename E, std::size_t N>
std::optional<E> _enumByName(const NameTable<E, N>& table, const Json* value) {
  // The kind is checked first because get_ref to a string throws on a JSON value of another kind.
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  for (const auto& [v, name] : table) {
    if (text == name) return v;
  }
  return std::nullopt;
}

// Accepts integers and fractions alike. Text such as "12" is not converted and gives none.
std::optional<double> _doubleOrNull(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A number truncated toward zero; out-of-range values are pinned to the ends of int, which
// every caller clamps further.
std::optional<int> _intOrNull(const Json* value) {
  // Going through double lets a huge number be pinned before the cast: 300.9 gives 300, -2.7 gives
  // -2 and 1e12 gives 2147483647. NaN has to be refused first, since clamping would let it through
  // and casting it to int is undefined.
  const std::optional<double> d = _doubleOrNull(value);
  if (!d || std::isnan(*d)) return std::nullopt;
  return int(std::clamp(std::trunc(*d), double(INT_MIN), double(INT_MAX)));
}

// Lenient counterpart of strictText: a wrong kind gives none, so the caller can use a default.
std::optional<QString> textOrNull(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return fromStd(value->get_ref<const std::string&>());
}

// A null pointer and a JSON null count the same for the strict readers, which is what lets a page
// without a selection be written as null and read back.
bool absent(const Json* value) { return !value || value->is_null(); }

// For the fields whose wrong kind makes the page unreadable.
std::optional<QString> strictText(const Json* value) {
  if (absent(value)) return std::nullopt;
  if (!value->is_string()) throw PrintLayoutReadError();
  return fromStd(value->get_ref<const std::string&>());
}

// The fallback covers only a missing or null field. A number such as 1 is not taken as true; it
// throws.
bool strictBool(const Json* value, bool fallback) {
  if (absent(value)) return fallback;
  if (!value->is_boolean()) throw PrintLayoutReadError();
  return value->get<bool>();
}

// Any JSON number passes, with its fraction cut off, so 2.9 reads as 2. Text or a boolean throws.
int strictInt(const Json* value, int fallback) {
  if (absent(value)) return fallback;
  const std::optional<int> v = _intOrNull(value);
  if (!v) throw PrintLayoutReadError();
  return *v;
}

// An array of at least four finite numbers: left, top, right, bottom as they stand.
std::optional<PrintRect> _rectFromJson(const Json* value) {
  // Elements after the fourth are ignored. The edges are not put in order here, so a left greater
  // than its right comes through unchanged.
  if (!value || !value->is_array() || value->size() < 4) return std::nullopt;
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& e = (*value)[i];
    if (!e.is_number()) return std::nullopt;
    v[i] = e.get<double>();
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  return PrintRect{v[0], v[1], v[2], v[3]};
}

// The order of the edges must match the indexes that _rectFromJson reads.
Json rectToJson(const PrintRect& r) { return Json::array({r.left, r.top, r.right, r.bottom}); }

// Gives an object or nothing, so the callers can look up fields without checking the top level
// again.
std::optional<Json> parseStoredObject(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  try {
    // The bytes need a named variable because the string view handed to the parser only points
    // into them.
    const QByteArray utf8 = text->toUtf8();
    Json json = parseBoundedJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!json.is_object()) return std::nullopt;
    return json;
  } catch (...) {
    return std::nullopt;  // not JSON, or beyond the bounds
  }
}

}  // namespace

// ---- Page settings ---------------------------------------------------------------------------

PrintLayoutSpec::PrintLayoutSpec(PrintLayoutSpecFields fields) : _f(std::move(fields)) {
  // Both copyWith and fromJson finish in this constructor, so they can pass on raw numbers and
  // still end within the limits.
  _f.scaleDenominator = qBound(kMinScaleDenominator, _f.scaleDenominator, kMaxScaleDenominator);
  // qBound leaves a NaN at the lower limit.
  _f.marginMm = qBound(kMinMarginMm, _f.marginMm, kMaxMarginMm);
  _f.dpi = qBound(kMinDpi, _f.dpi, kMaxDpi);
}

// Portrait puts the short side across: A4 is 210 mm wide in portrait and 297 mm in landscape.
// heightMm picks the opposite side from the same numbers, so the two must be changed together.
double PrintLayoutSpec::widthMm() const {
  const double shortSide = _f.pageSize == PrintPageSize::a4 ? 210 : 297;
  const double longSide = _f.pageSize == PrintPageSize::a4 ? 297 : 420;
  return _f.orientation == PrintPageOrientation::portrait ? shortSide : longSide;
}

double PrintLayoutSpec::heightMm() const {
  const double shortSide = _f.pageSize == PrintPageSize::a4 ? 210 : 297;
  const double longSide = _f.pageSize == PrintPageSize::a4 ? 297 : 420;
  return _f.orientation == PrintPageOrientation::portrait ? longSide : shortSide;
}

// Millimetres become inches, then dots, rounded to whole pixels. At 300 dpi, A4 portrait gives 210
// / 25.4 * 300 = 2480.3, so 2480 wide, and 3507.9, so 3508 high.
QSizeF PrintLayoutSpec::pixelSize() const {
  const auto pixels = [this](double mm) { return std::round(mm / 25.4 * _f.dpi); };
  return {pixels(widthMm()), pixels(heightMm())};
}

// With fitExtent the stored denominator is not shown, though it stays in the settings for a later
// switch to a fixed scale.
QString PrintLayoutSpec::scaleLabel() const {
  if (_f.scaleMode == PrintScaleMode::fitExtent) return QStringLiteral("自动比例");
  return QStringLiteral("1:") + formatScaleDenominator(_f.scaleDenominator);
}

QString PrintLayoutSpec::formatScaleDenominator(int denominator) {
  const QString digits = QString::number(std::max(0, denominator));
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one before the 2
    // and one before the 5, giving 1,234,567. The i > 0 test keeps 100000 from starting with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
    out += digits[i];
  }
  return out;
}

// Unset changes keep the current value. An empty string is a set value, so it clears a text field.
PrintLayoutSpec PrintLayoutSpec::copyWith(const PrintLayoutSpecChanges& c) const {
  PrintLayoutSpecFields f = _f;
  if (c.pageSize) f.pageSize = *c.pageSize;
  if (c.orientation) f.orientation = *c.orientation;
  if (c.rangeMode) f.rangeMode = *c.rangeMode;
  if (c.scaleMode) f.scaleMode = *c.scaleMode;
  if (c.scaleDenominator) f.scaleDenominator = *c.scaleDenominator;
  if (c.marginMm) f.marginMm = *c.marginMm;
  if (c.dpi) f.dpi = *c.dpi;
  if (c.exportFormat) f.exportFormat = *c.exportFormat;
  if (c.title) f.title = *c.title;
  if (c.organization) f.organization = *c.organization;
  if (c.dateText) f.dateText = *c.dateText;
  if (c.crsDescription) f.crsDescription = *c.crsDescription;
  if (c.remark) f.remark = *c.remark;
  return PrintLayoutSpec(std::move(f));
}

// The keys must stay the same as those in fromJson: a key that differs on one side is silently
// read as a default.
Json PrintLayoutSpec::toJson() const {
  Json j = Json::object();
  j["pageSize"] = nameOf(kPageSizeNames, _f.pageSize);
  j["orientation"] = nameOf(kOrientationNames, _f.orientation);
  j["rangeMode"] = nameOf(kRangeModeNames, _f.rangeMode);
  j["scaleMode"] = nameOf(kScaleModeNames, _f.scaleMode);
  j["scaleDenominator"] = _f.scaleDenominator;
  j["marginMm"] = _f.marginMm;
  j["dpi"] = _f.dpi;
  j["exportFormat"] = nameOf(kExportFormatNames, _f.exportFormat);
  j["title"] = toStd(_f.title);
  j["organization"] = toStd(_f.organization);
  j["dateText"] = toStd(_f.dateText);
  j["crsDescription"] = toStd(_f.crsDescription);
  j["remark"] = toStd(_f.remark);
  return j;
}

PrintLayoutSpec PrintLayoutSpec::fromJson(const Json& json) {
  // Supplies the fallback for each field on its own, so one damaged field does not cost the
  // others. An object with none of these keys therefore gives the complete default settings, not a
  // failure.
  const PrintLayoutSpecFields d;
  PrintLayoutSpecFields f;
  f.pageSize = _enumByName(kPageSizeNames, jsonField(json, "pageSize")).value_or(d.pageSize);
  f.orientation =
      _enumByName(kOrientationNames, jsonField(json, "orientation")).value_or(d.orientation);
  f.rangeMode = _enumByName(kRangeModeNames, jsonField(json, "rangeMode")).value_or(d.rangeMode);
  f.scaleMode = _enumByName(kScaleModeNames, jsonField(json, "scaleMode")).value_or(d.scaleMode);
  // A number outside the range is not replaced by the default; the constructor moves it to the
  // nearest limit.
  f.scaleDenominator = _intOrNull(jsonField(json, "scaleDenominator")).value_or(d.scaleDenominator);
  f.marginMm = _doubleOrNull(jsonField(json, "marginMm")).value_or(d.marginMm);
  f.dpi = _intOrNull(jsonField(json, "dpi")).value_or(d.dpi);
  f.exportFormat =
      _enumByName(kExportFormatNames, jsonField(json, "exportFormat")).value_or(d.exportFormat);
  f.title = textOrNull(jsonField(json, "title")).value_or(d.title);
  f.organization = textOrNull(jsonField(json, "organization")).value_or(d.organization);
  f.dateText = textOrNull(jsonField(json, "dateText")).value_or(d.dateText);
  f.crsDescription = textOrNull(jsonField(json, "crsDescription")).value_or(d.crsDescription);
  f.remark = textOrNull(jsonField(json, "remark")).value_or(d.remark);
  return PrintLayoutSpec(std::move(f));
}

// None means that the text held no JSON object, which lets the caller tell missing settings from
// settings that are merely incomplete.
std::optional<PrintLayoutSpec> PrintLayoutSpec::fromStoredText(const std::optional<QString>& text) {
  const std::optional<Json> json = parseStoredObject(text);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

std::optional<PrintLayoutSpec> PrintLayoutSpec::readStored(const AppPrefs& prefs) {
  return fromStoredText(prefs.getString(QString::fromLatin1(PrefKeys::printLayoutSpec)));
}

// ---- Item and frame context -----------------------------------------------------------------

PrintLayoutItem PrintLayoutItem::copyWith(const PrintLayoutItemChanges& c) const {
  // The id and type are carried over as they are; no change set handled here can alter them.
  PrintLayoutItem copy = *this;
  if (c.rectMm) copy.rectMm = *c.rectMm;
  if (c.visible) copy.visible = *c.visible;
  if (c.locked) copy.locked = *c.locked;
  if (c.zIndex) copy.zIndex = *c.zIndex;
  return copy;
}

Json PrintLayoutItem::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["type"] = nameOf(kDecorationTypeNames, type);
  j["rectMm"] = rectToJson(rectMm);
  j["visible"] = visible;
  j["locked"] = locked;
  j["zIndex"] = zIndex;
  return j;
}

std::optional<PrintLayoutItem> PrintLayoutItem::fromJson(const Json& json) {
  // The strict fields are all read before the item is judged. A visible value of "yes" therefore
  // throws and loses the page even if the item has an unknown type and would have been dropped
  // anyway.
  const std::optional<QString> id = strictText(jsonField(json, "id"));
  const std::optional<MapDecorationType> type =
      _enumByName(kDecorationTypeNames, jsonField(json, "type"));
  const std::optional<PrintRect> rect = _rectFromJson(jsonField(json, "rectMm"));
  const bool visible = strictBool(jsonField(json, "visible"), true);
  const bool locked = strictBool(jsonField(json, "locked"), false);
  const int zIndex = strictInt(jsonField(json, "zIndex"), 0);
  // A missing or empty id, an unknown type or a bad rectangle loses only this item, and the rest
  // of the page is still read.
  if (!id || id->isEmpty() || !type || !rect) return std::nullopt;
  return PrintLayoutItem{*id, *type, *rect, visible, locked, zIndex};
}

Json PrintMapFrameContext::toJson() const {
  Json j = Json::object();
  j["mapExtent"] = rectToJson(mapExtent);
  j["crsLabel"] = toStd(crsLabel);
  return j;
}

PrintMapFrameContext PrintMapFrameContext::fromJson(const Json& json) {
  PrintMapFrameContext context;
  // An unreadable extent leaves the default in place, but a crsLabel that is neither text nor null
  // throws.
  if (const auto extent = _rectFromJson(jsonField(json, "mapExtent"))) context.mapExtent = *extent;
  context.crsLabel = strictText(jsonField(json, "crsLabel")).value_or(QString());
  return context;
}

// ---- Page -----------------------------------------------------------------------------------

PrintLayoutPage::PrintLayoutPage(PrintLayoutSpec settings, QList<PrintLayoutItem> items,
                                 std::optional<QString> selectedItemId,
                                 PrintMapFrameContext mapFrameContext)
    : _settings(std::move(settings)),
      _items(std::move(items)),
      _selectedItemId(std::move(selectedItemId)),
      _mapFrameContext(std::move(mapFrameContext)) {}

// The lower limit is applied last, so it wins if the limits ever cross; std::clamp would be
// undefined in that case.
double PrintLayoutPage::_clampDouble(double value, double lower, double upper) {
  return std::max(lower, std::min(upper, value));
}

// Lays out the page from its edges inward: title at the top, a footer strip at the bottom, the map
// frame in what remains, and the legend and arrow inside the frame. Later rectangles build on
// earlier ones, so the order of the steps matters.
QList<PrintLayoutItem> PrintLayoutPage::defaultItemsForSpec(const PrintLayoutSpec& settings) {
  const double W = settings.widthMm(), H = settings.heightMm(), M = settings.marginMm();
  const double innerWidth = W - 2 * M;
  // The shorter side decides, so orientation makes no difference: A4 with 210 mm is compact, A3
  // with 297 mm is not.
  const bool compact = std::min(W, H) <= 220;
  const bool landscape = settings.orientation() == PrintPageOrientation::landscape;
  const auto pick = [compact](double c, double other) { return compact ? c : other; };
  // The first pair of limits is for compact pages, the second for larger ones.
  const auto clampTo = [compact](double v, double c0, double c1, double o0, double o1) {
    return compact ? _clampDouble(v, c0, c1) : _clampDouble(v, o0, o1);
  };

  const double titleHeight = pick(15, 18);
  const double titleGap = pick(8, 10);
  const double footerHeight = pick(28, 34);
  const double inset = pick(5, 7);
  const double arrowW = pick(16, 22), arrowH = pick(24, 32), arrowOffset = pick(7, 10);
  const double footerOffset = pick(4, 5), footerItemHeight = pick(20, 24);
  const double barGap = pick(6, 8), barOffset = pick(5, 6), barHeight = pick(18, 22);
  // The footer is measured up from the bottom margin. On A4 portrait with a 10 mm margin its top
  // is 297 - 10 - 28 = 259.
  const double footerTop = H - M - footerHeight;

  const PrintRect neatline{M, M, W - M, H - M};

  // On that A4 page the inner width is 190, so the title is 190 * 0.46 = 87.4 mm wide, within 70
  // to 92, and starts at 10 + (190 - 87.4) / 2 = 61.3.
  const double tw = clampTo(innerWidth * 0.46, 70, 92, 90, 130);
  const double titleLeft = M + (innerWidth - tw) / 2;
  const PrintRect title{titleLeft, M + 4, titleLeft + tw, M + 4 + titleHeight};

  // Takes the height left between title and footer, inset 2 mm from the side margins. The example
  // gives left 12, top 29 + 8 = 37, right 198 and bottom 257.
  const PrintRect frame{M + 2, title.bottom + titleGap, W - M - 2, footerTop - 2};

  const PrintRect arrow{frame.right - inset - arrowW, frame.top + arrowOffset, frame.right - inset,
                        frame.top + arrowOffset + arrowH};

  const double lw = clampTo(frame.width() * (landscape ? 0.24 : 0.30), 50, 76, 68, 108);
  // The frame's height less both insets caps the legend, so the minimum height of 56 or 70 cannot
  // push it out of a shallow frame. The example gives 297 * 0.23 = 68.31, well below the cap of
  // 210.
  const double lh = std::min(frame.height() - 2 * inset, clampTo(H * 0.23, 56, 78, 70, 102));
  const PrintRect legend{frame.right - inset - lw, frame.bottom - inset - lh, frame.right - inset,
                         frame.bottom - inset};

  // The remark and metadata boxes share this width and sit at opposite ends of the footer, leaving
  // the middle for the scale bar.
  const double fw = clampTo(innerWidth * 0.24, 54, 74, 70, 112);
  const double footerItemTop = footerTop + footerOffset;
  const PrintRect metadata{W - M - 2 - fw, footerItemTop, W - M - 2,
                           footerItemTop + footerItemHeight};
  const PrintRect remark{M + 2, footerItemTop, M + 2 + fw, footerItemTop + footerItemHeight};

  // The room between the two boxes after a gap on each side. In the example the boxes are 54 wide,
  // so it is (144 - 6) - (66 + 6) = 66.
  const double space = (metadata.left - barGap) - (remark.right + barGap);
  // The bar takes the smaller of 34% of the frame and the free room less one more gap: min(63.24,
  // 60) = 60, within 54 to 82. Centring it then gives 66 + 6 + 3 = 75 for its left edge.
  const double sw = clampTo(std::min(frame.width() * 0.34, space - barGap), 54, 82, 76, 118);
  const double barLeft = remark.right + barGap + (space - sw) / 2;
  const PrintRect scaleBar{barLeft, footerTop + barOffset, barLeft + sw,
                           footerTop + barOffset + barHeight};

  using T = MapDecorationType;
  // The last three values are visible, locked and zIndex. Neatline, frame and grid start locked,
  // so drags leave them in place, and their low zIndex keeps them beneath the rest. The grid
  // shares the frame's rectangle and lies one step above it.
  return {
      {QString::fromLatin1(kNeatlineId), T::neatline, neatline, true, true, 5},
      {QString::fromLatin1(kMapFrameId), T::mapFrame, frame, true, true, 10},
      {QString::fromLatin1(kGridId), T::grid, frame, true, true, 11},
      {QString::fromLatin1(kTitleId), T::title, title, true, false, 80},
      {QString::fromLatin1(kLegendId), T::legend, legend, true, false, 90},
      {QString::fromLatin1(kScaleBarId), T::scaleBar, scaleBar, true, false, 90},
      {QString::fromLatin1(kNorthArrowId), T::northArrow, arrow, true, false, 90},
      {QString::fromLatin1(kRemarkId), T::remark, remark, true, false, 90},
      {QString::fromLatin1(kMetadataId), T::metadata, metadata, true, false, 90},
  };
}

// The selected id is taken as given and is not looked up among the new items.
PrintLayoutPage PrintLayoutPage::defaultLayout(const PrintLayoutSpec& settings,
                                               std::optional<QString> selectedItemId,
                                               PrintMapFrameContext mapFrameContext) {
  return PrintLayoutPage(settings, defaultItemsForSpec(settings), std::move(selectedItemId),
                         std::move(mapFrameContext));
}

// Returns a copy of the first frame in list order, hidden or not. A page has none once its frame
// has been removed.
std::optional<PrintLayoutItem> PrintLayoutPage::mapFrameItem() const {
  for (const PrintLayoutItem& item : _items) {
    if (item.type == MapDecorationType::mapFrame) return item;
  }
  return std::nullopt;
}

// Items passed in the change set are used exactly as given. Only the page's own items are rescaled
// to new settings, and the selection is kept either way.
PrintLayoutPage PrintLayoutPage::copyWith(const PrintLayoutPageChanges& c) const {
  const PrintLayoutSpec settings = c.settings.value_or(_settings);
  QList<PrintLayoutItem> items = c.items ? *c.items : _itemsForSpec(settings);
  return PrintLayoutPage(settings, std::move(items), _selectedItemId,
                         c.mapFrameContext.value_or(_mapFrameContext));
}

QList<PrintLayoutItem> PrintLayoutPage::_itemsForSpec(const PrintLayoutSpec& settings) const {
  const double oldW = _settings.widthMm(), oldH = _settings.heightMm();
  const double newW = settings.widthMm(), newH = settings.heightMm();
  // Only the sheet's size matters here, so a change of margin, dpi or title leaves the items where
  // they are. Exact comparison works because the sizes come from the same few literals.
  if (newW == oldW && newH == oldH) return _items;
  // Each axis scales separately, so items keep their relative place but not their proportions.
  // From A4 portrait to landscape the factors are 297 / 210 = 1.414 and 210 / 297 = 0.707, which
  // moves a left edge from 12 to about 17. Locked items are scaled too.
  const double sx = newW / oldW, sy = newH / oldH;
  QList<PrintLayoutItem> out;
  out.reserve(_items.size());
  for (const PrintLayoutItem& item : _items) {
    const PrintRect& r = item.rectMm;
    out.append(
        item.copyWith({.rectMm = PrintRect{r.left * sx, r.top * sy, r.right * sx, r.bottom * sy}}));
  }
  return out;
}

// An item of this type that still exists is only made visible again, keeping its place, size and
// lock. The default rectangle is used only when the type is gone from the page.
PrintLayoutPage PrintLayoutPage::restoreDefaultItem(MapDecorationType type) const {
  const QList<PrintLayoutItem> defaults = defaultItemsForSpec(_settings);
  const auto def = std::find_if(defaults.begin(), defaults.end(),
                                [type](const PrintLayoutItem& i) { return i.type == type; });
  // Every type has a default item.
  Q_ASSERT(def != defaults.end());
  QList<PrintLayoutItem> items;
  items.reserve(_items.size() + 1);
  bool found = false;
  for (const PrintLayoutItem& item : _items) {
    if (item.type == type) {
      found = true;
      items.append(item.copyWith({.visible = true}));
    } else {
      items.append(item);
    }
  }
  if (!found) items.append(*def);
  return PrintLayoutPage(_settings, std::move(items), def->id, _mapFrameContext);
}

// None clears the selection. An id is stored without checking that an item has it.
PrintLayoutPage PrintLayoutPage::selectItem(std::optional<QString> id) const {
  return PrintLayoutPage(_settings, _items, std::move(id), _mapFrameContext);
}

PrintLayoutPage PrintLayoutPage::moveItem(const QString& id, QPointF deltaPx,
                                          const PrintLayoutViewportTransform& transform) const {
  // The drag arrives in screen pixels while rectangles are in millimetres, so it is converted once
  // before the update.
  const QPointF d = transform.screenDeltaToPage(deltaPx);
  return _updateItem(id, [&](const PrintLayoutItem& item) {
    if (item.locked) return item;
    const PrintRect& r = item.rectMm;
    // Both edges shift by the same amount, and the clamp then slides the rectangle back without
    // shrinking it. On a 210 mm wide sheet, an item from 150 to 200 moved by 30 would reach 230
    // and ends at 160 to 210.
    return item.copyWith({.rectMm = _clampRect(PrintRect{r.left + d.x(), r.top + d.y(),
                                                         r.right + d.x(), r.bottom + d.y()})});
  });
}

PrintLayoutPage PrintLayoutPage::resizeItem(const QString& id, DecorationResizeHandle handle,
                                            QPointF deltaPx,
                                            const PrintLayoutViewportTransform& transform) const {
  using H = DecorationResizeHandle;
  const QPointF d = transform.screenDeltaToPage(deltaPx);
  // A corner handle sets one horizontal and one vertical flag, a side handle just one flag, so the
  // edges below can be handled independently.
  const bool movesLeft = handle == H::left || handle == H::topLeft || handle == H::bottomLeft;
  const bool movesRight = handle == H::right || handle == H::topRight || handle == H::bottomRight;
  const bool movesTop = handle == H::top || handle == H::topLeft || handle == H::topRight;
  const bool movesBottom =
      handle == H::bottom || handle == H::bottomLeft || handle == H::bottomRight;
  return _updateItem(id, [&](const PrintLayoutItem& item) {
    if (item.locked) return item;
    PrintRect r = item.rectMm;
    if (movesLeft) r.left += d.x();
    if (movesRight) r.right += d.x();
    if (movesTop) r.top += d.y();
    if (movesBottom) r.bottom += d.y();
    // Also catches an edge dragged past its opposite, where the width turns negative. The dragged
    // edge gives way and the other stays put; with a handle that moves neither side, a too narrow
    // item grows to the right.
    if (r.width() < kMinItemSizeMm) {
      if (movesLeft) {
        r.left = r.right - kMinItemSizeMm;
      } else {
        r.right = r.left + kMinItemSizeMm;
      }
    }
    if (r.height() < kMinItemSizeMm) {
      if (movesTop) {
        r.top = r.bottom - kMinItemSizeMm;
      } else {
        r.bottom = r.top + kMinItemSizeMm;
      }
    }
    return item.copyWith({.rectMm = _clampRect(r)});
  });
}

PrintLayoutPage PrintLayoutPage::sendItemToBack(const QString& id) const {
  // Starting from 0 means the result is -1 or lower: with items at 5, 10 and 90 it is -1. The
  // item's own value counts as well, so repeating the call lowers it again. The list order is not
  // touched, and a lock does not prevent restacking.
  int m = 0;
  for (const PrintLayoutItem& item : _items) m = std::min(m, item.zIndex);
  // Pinned at the end of int rather than wrapping past it.
  const int z = m == INT_MIN ? m : m - 1;
  return _updateItem(id, [z](const PrintLayoutItem& item) { return item.copyWith({.zIndex = z}); });
}

PrintLayoutPage PrintLayoutPage::bringItemToFront(const QString& id) const {
  // Mirrors sendItemToBack: the highest value, or 0 if all are negative, plus one. A default page
  // with 90 on top gives 91.
  int m = 0;
  for (const PrintLayoutItem& item : _items) m = std::max(m, item.zIndex);
  const int z = m == INT_MAX ? m : m + 1;
  return _updateItem(id, [z](const PrintLayoutItem& item) { return item.copyWith({.zIndex = z}); });
}

PrintLayoutPage PrintLayoutPage::setItemVisible(const QString& id, bool visible) const {
  return _updateItem(
      id, [visible](const PrintLayoutItem& item) { return item.copyWith({.visible = visible}); });
}

// Flips the flag that moveItem and resizeItem respect. Hiding, restacking and removing do not
// consult it.
PrintLayoutPage PrintLayoutPage::toggleItemLock(const QString& id) const {
  return _updateItem(
      id, [](const PrintLayoutItem& item) { return item.copyWith({.locked = !item.locked}); });
}

PrintLayoutPage PrintLayoutPage::removeItem(const QString& id) const {
  QList<PrintLayoutItem> items;
  items.reserve(_items.size());
  for (const PrintLayoutItem& item : _items) {
    if (item.id != id) items.append(item);
  }
  // Drops the selection along with its item, so it does not go on naming an id that has just left
  // the page.
  std::optional<QString> selected = _selectedItemId == id ? std::nullopt : _selectedItemId;
  return PrintLayoutPage(_settings, std::move(items), std::move(selected), _mapFrameContext);
}

// Rebuilds the list in the same order, passing matching items through the change. An unknown id is
// no error: the result has the same contents as this page.
PrintLayoutPage PrintLayoutPage::_updateItem(
    const QString& id, const std::function<PrintLayoutItem(const PrintLayoutItem&)>& change) const {
  QList<PrintLayoutItem> items;
  items.reserve(_items.size());
  for (const PrintLayoutItem& item : _items) items.append(item.id == id ? change(item) : item);
  return PrintLayoutPage(_settings, std::move(items), _selectedItemId, _mapFrameContext);
}

// The size is limited first, to between 1 mm and the sheet, because the furthest allowed left and
// top depend on it. An item wider than the sheet is cut to the sheet's width and starts at 0.
PrintRect PrintLayoutPage::_clampRect(const PrintRect& r) const {
  const double sheetW = _settings.widthMm(), sheetH = _settings.heightMm();
  const double width = _clampDouble(r.width(), 1, sheetW);
  const double height = _clampDouble(r.height(), 1, sheetH);
  const double left = _clampDouble(r.left, 0, sheetW - width);
  const double top = _clampDouble(r.top, 0, sheetH - height);
  return {left, top, left + width, top + height};
}

// Hidden items are included with their flag, and the list keeps page order, so the receiver must
// apply visibility and zIndex itself.
QList<MapDecorationItem> PrintLayoutPage::toScreenDecorations(
    const PrintLayoutViewportTransform& transform) const {
  QList<MapDecorationItem> out;
  out.reserve(_items.size());
  for (const PrintLayoutItem& item : _items) {
    out.append({item.id, item.type, transform.pageToScreenRect(item.rectMm), item.visible,
                item.locked, item.zIndex});
  }
  return out;
}

Json PrintLayoutPage::toJson() const {
  Json j = Json::object();
  j["settings"] = _settings.toJson();
  Json items = Json::array();
  for (const PrintLayoutItem& item : _items) items.push_back(item.toJson());
  j["items"] = std::move(items);
  // No selection is written as an explicit null, which strictText reads back as none.
  j["selectedItemId"] = _selectedItemId ? Json(toStd(*_selectedItemId)) : Json(nullptr);
  j["mapFrameContext"] = _mapFrameContext.toJson();
  return j;
}

std::optional<PrintLayoutPage> PrintLayoutPage::fromJson(const Json& json) {
  const Json* settings = jsonField(json, "settings");
  const Json* items = jsonField(json, "items");
  // Settings and items are both required; without either there is no page, not a default one.
  if (!settings || !settings->is_object() || !items || !items->is_array()) return std::nullopt;
  // Covers the strict reads of items, selection and frame context, turning their exception into
  // none so that it does not reach the caller.
  try {
    QList<PrintLayoutItem> read;
    for (const Json& element : *items) {
      if (!element.is_object()) continue;
      if (std::optional<PrintLayoutItem> item = PrintLayoutItem::fromJson(element)) {
        read.append(std::move(*item));
      }
    }
    // If nothing in the list was usable the page counts as unreadable, so a page stored with no
    // items does not come back either.
    if (read.isEmpty()) return std::nullopt;
    std::optional<QString> selected = strictText(jsonField(json, "selectedItemId"));
    const Json* context = jsonField(json, "mapFrameContext");
    PrintMapFrameContext frameContext = context && context->is_object()
                                            ? PrintMapFrameContext::fromJson(*context)
                                            : PrintMapFrameContext{};
    return PrintLayoutPage(PrintLayoutSpec::fromJson(*settings), std::move(read),
                           std::move(selected), std::move(frameContext));
  } catch (const PrintLayoutReadError&) {
    return std::nullopt;
  }
}

// None covers both text that holds no JSON object and an object that fromJson rejects, so the
// caller cannot tell the two apart.
std::optional<PrintLayoutPage> PrintLayoutPage::fromStoredText(const std::optional<QString>& text) {
  const std::optional<Json> json = parseStoredObject(text);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

// The page is kept under its own preference key and carries its own copy of the settings, separate
// from those PrintLayoutSpec::readStored returns.
std::optional<PrintLayoutPage> PrintLayoutPage::readStored(const AppPrefs& prefs) {
  return fromStoredText(prefs.getString(QString::fromLatin1(PrefKeys::printLayoutPage)));
}

}  // namespace terrakit
