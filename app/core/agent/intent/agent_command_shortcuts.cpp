/*
 * Turns a user's sentence into one ready tool call by fixed rules, or into none when the sentence
 * leaves room for doubt. The main path first turns away sentences that ask for several things,
 * then tries the recognisers in a fixed order, where the first that answers wins, and last maps
 * the intent read by the router onto a tool. The recognisers read the map only through the
 * snapshot they are given, and where a layer must be named they insist on exactly one. Some work
 * on the raw sentence, because the compact form loses characters that paths and decimals need. Two
 * helpers with callers of their own find a place to locate and tell whether a request has later
 * steps.
 */
#include "core/agent/intent/agent_command_shortcuts.h"

#include "core/agent/agent_directory_path.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/intent/command_text.h"
#include "core/agent/intent/layer_target_resolver.h"
#include "core/agent/intent/local_intent_router.h"
#include "core/agent/map_snapshot.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

using command_text::pattern;
using namespace detail;

const QString kLayerWord = QStringLiteral("图层");
// The details one layer can be asked for.
const QString kDetailWords = QStringLiteral("(?:详情|信息|字段|坐标系|epsg|要素数|范围|元信息)");
const QString kSetWords = QStringLiteral("(?:改为|改成|设为|设置为|调整为|调到|变成|=)?");

// The targets repeat, outside the arguments, the ids of the layers the call works on; they stay
// empty for a call that names no layer, such as a folder scan.
AgentCommandShortcut callOf(const QString& toolName, Json arguments = Json::object(),
                            QStringList targets = {}) {
  AgentCommandShortcut call;
  call.toolName = toolName;
  call.arguments = std::move(arguments);
  call.targetLayerIds = std::move(targets);
  return call;
}

// Lists, history and the active layer are about the map as it is, not about files opened before.
bool mentionsRecentHistory(const QString& text) {
  return text.contains(u"最近") || text.contains(u"历史") || text.contains(u"打开过");
}

// The one layer `target` names, or none.
std::optional<QString> singleLayer(const AgentTargetRef* target, const MapSnapshot& snapshot) {
  if (!target) return std::nullopt;
  // An unresolved target and one that resolves to several layers both end as none, so a caller can
  // use the returned id without asking whether the name was ambiguous.
  const LayerTargetResolution resolution = LayerTargetResolver::resolve(target, snapshot);
  if (!resolution.isResolved() || resolution.layerIds.size() != 1) return std::nullopt;
  // A shortcut does one thing to one layer: a name that says more than the layer's name asks
  // for something else, which the next route or the model answers.
  if (const auto* name = dynamic_cast<const LayerNameTargetRef*>(target)) {
    for (const LayerSummary& layer : snapshot.layers)
      if (layer.id == resolution.layerIds.first() &&
          !LayerTargetResolver::_requestIsOnlyTheLayer(name->name, layer))
        return std::nullopt;
  }
  return resolution.layerIds.first();
}

// Whether a directory text names a folder: one that exists, or a path whose last part is no
// file name with an extension ("/data/地块.shp" names a file; "/data/v1.2" may be a folder).
bool namesFolder(const QString& path) {
  // The extension must start with a letter and have a character other than a slash before its dot.
  // So ".2" in "/data/v1.2" and the hidden folder "/data/.cache" do not count as file names.
  static const QRegularExpression fileName =
      pattern(QStringLiteral("[^/\\\\]\\.[A-Za-z][A-Za-z0-9]{0,9}$"));
  // The disk is asked before the pattern, so an existing folder with a dotted name such as
  // "/data/city.gdb" is still taken as a folder.
  if (QFileInfo(path).isDir()) return true;
  return !fileName.match(path).hasMatch();
}

// 1. "D盘下有哪些shp", "d盘的tif文件有几个", "/data/scan 下有哪些gpkg": scan one folder for one
// file type. The folder is the text before the type, taken as a drive, a drive path, an
// absolute path or one under the home folder; anything else would be read against the working
// folder, which the user never meant.
std::optional<AgentCommandShortcut> scanDirectory(const QString& raw) {
  // The type as a word of its own: "/data/img/ 下有哪些shp" and "/data/shpdata下的tif" ask
  // about the second type, inside the folder named by the first.
  static const QRegularExpression extension = pattern(
      QStringLiteral(
          "(?<![A-Za-z0-9])(shp|gpkg|geojson|kml|kmz|tiff?|img|mbtiles)(?![A-Za-z0-9/\\\\])"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression askingWords =
      pattern(QStringLiteral("帮我|请|查找|查查|找找|找一下|看看|看下"));
  static const QRegularExpression trailingWords =
      pattern(QStringLiteral("(目录下|文件夹下|下面|里|中|下|有哪些|有没有|有|的)+$"));

  const QRegularExpressionMatch m = extension.match(raw);
  // A type at the very start leaves no text in front of it that could name a folder.
  if (!m.hasMatch() || m.capturedStart() < 1) return std::nullopt;
  QString dir = raw.left(m.capturedStart());
  // ".shp" is the type as well; but glued by its dot straight onto the path it ends a file
  // name ("看看 /data/地块.shp" asks about one file, which no scan answers).
  const bool dotted = dir.endsWith(u'.');
  if (dotted) dir.chop(1);
  dir.remove(askingWords);
  // Kept after the asking words are gone but before the trailing ones go, so that comparing it
  // with `dir` shows whether any trailing word stood between the path and the type.
  const QString written = dir;
  // The group repeats, so a chain of such words goes in one step: "D盘下有哪些" loses "下" and "有哪些" and
  // leaves "D盘".
  dir.remove(trailingWords);
  // With "/data/地块.shp" nothing was removed and the dot touches the path, so it is a file name and
  // no scan is made. With "D盘下的.shp" the words "下的" were removed, the texts differ, and the scan
  // of "D盘" goes on.
  if (dotted && dir == written && !dir.isEmpty() && !dir.back().isSpace()) return std::nullopt;
  dir = dir.trimmed();
  if (dir.isEmpty()) return std::nullopt;
  const QString path = normalizeAgentDirectoryPath(dir);
  // All three checks must pass before a scan is proposed: the text normalises to something, it is
  // a whole path by itself, and it does not end like a file.
  if (path.isEmpty() || !isWholeAgentDirectoryPath(path) || !namesFolder(path)) return std::nullopt;
  QString type = m.captured(1).toLower();
  if (type == QLatin1String("tiff")) type = QStringLiteral("tif");
  return callOf(
      QStringLiteral("scan_gis_files"),
      Json{{"dir", toStd(path)}, {"recursive", true}, {"extensions", Json::array({toStd(type)})}});
}

// 2. "当前有几个图层", "列出图层".
std::optional<AgentCommandShortcut> listLayers(const QString& compact) {
  // Each phrasing is anchored at both ends, so any extra word makes it fail: "列出图层" matches, while
  // "列出道路图层" does not and is left to the later steps. No snapshot is needed, so the call is also
  // made for an empty map.
  static const QList<QRegularExpression> phrasings = {
      pattern(QStringLiteral(
          "^(?:现在|当前|地图上|这里)?(?:打开|加载|有|显示)?了?(?:多少|几个)个?图层$")),
      pattern(QStringLiteral(
          "^(?:现在|当前|地图上|这里)?(?:有|打开了|加载了|显示了)?(?:哪些|什么)图层$")),
      pattern(QStringLiteral(
          "^(?:列出|查看|看看|显示)(?:当前|地图上|已加载|打开的)?图层(?:列表|清单)?$")),
      pattern(QStringLiteral("^(?:当前|已加载|打开的)?图层(?:列表|清单)$")),
  };
  if (!compact.contains(kLayerWord) || mentionsRecentHistory(compact)) return std::nullopt;
  for (const QRegularExpression& re : phrasings)
    if (re.match(compact).hasMatch()) return callOf(QStringLiteral("list_layers"));
  return std::nullopt;
}

// 3. "第2个图层信息", "道路图层的字段".
std::optional<AgentCommandShortcut> layerDetails(const QString& compact,
                                                 const MapSnapshot& snapshot) {
  static const QRegularExpression asksDetail = pattern(kDetailWords);
  // The whole text must have this form, with the detail word directly after "图层". The captured
  // number may be digits or Chinese numerals and is converted further down.
  static const QRegularExpression byOrdinal =
      pattern(QStringLiteral("^第?([0-9一二两三四五六七八九十]+)个?图层") + kDetailWords +
              QStringLiteral("$"));
  static const QRegularExpression ofActive = pattern(QStringLiteral("^(?:当前|这个|该|活动)图层"));
  static const QRegularExpression leadingVerb =
      pattern(QStringLiteral("^(?:查看|看看|显示|获取|读取)"));
  static const QRegularExpression trailingDetail =
      pattern(QStringLiteral("(?:的)?") + kDetailWords + QStringLiteral("$"));
  static const QRegularExpression trailingLayer = pattern(QStringLiteral("图层$"));

  if (snapshot.layers.isEmpty() || !compact.contains(kLayerWord) ||
      mentionsRecentHistory(compact) || !asksDetail.match(compact).hasMatch())
    return std::nullopt;
  AgentTargetPtr target;
  // The order matters: an ordinal and the active layer are recognised before the name branch,
  // which would otherwise search for a layer called "当前" or the like.
  if (const auto m = byOrdinal.match(compact); m.hasMatch()) {
    const auto n = _parseSmallPositiveNumber(m.captured(1));
    // Ordinals count from 1, but the number parser accepts "0", so zero has to be refused here.
    if (!n || *n < 1) return std::nullopt;
    target = std::make_shared<LayerOrdinalTargetRef>(*n);
  } else if (ofActive.match(compact).hasMatch()) {
    target = ActiveLayerTargetRef::instance();
  } else {
    // The name is what remains after peeling: "查看道路图层的字段" loses "查看", then "的字段", then "图层", and
    // "道路" is looked up. The detail words must go before the trailing "图层", which is only at the
    // end once they are gone.
    QString name = compact;
    name.remove(leadingVerb);
    name.remove(trailingDetail);
    name.remove(trailingLayer);
    name = name.trimmed().remove(kLayerWord).trimmed();
    // "图层信息" peels down to nothing. It says neither which layer nor that the active one is meant,
    // so no layer is picked.
    if (name.isEmpty()) return std::nullopt;
    target = std::make_shared<LayerNameTargetRef>(name);
  }
  const auto id = singleLayer(target.get(), snapshot);
  if (!id) return std::nullopt;
  return callOf(QStringLiteral("get_layer_info"), Json{{"layer_id", toStd(*id)}}, {*id});
}

// Keeps a question from being carried out as a command. "道路图层的填充透明度是多少" holds no number, so the
// opacity parser would fall back to the word "透明" and return 0, and the layer would be made
// invisible.
bool isStyleQuestion(const QString& compact) {
  static const QRegularExpression questionEnd =
      pattern(QStringLiteral("(多少|几|查询|查看|看看|是什么|是多少|吗|呢)$"));
  return questionEnd.match(compact).hasMatch() || compact.contains(u"透明度是多少") ||
         compact.contains(u"样式是什么");
}

// The layer a fill-opacity command is about: "这个图层" and an empty name mean the active one.
AgentTargetPtr styleLayerTarget(QString text) {
  static const QRegularExpression thisLayer =
      pattern(QStringLiteral("^(?:这个|该|当前|活动)图层$"));
  static const QRegularExpression all = pattern(QStringLiteral("^(?:所有|全部)"));
  // The ways of saying "this layer" are folded into one before the generic words are stripped,
  // because removing "图层" first would leave "这个" or "该" to be looked up as a name.
  text.replace(thisLayer, QStringLiteral("当前图层"));
  text.remove(all);
  text = text.trimmed();
  if (text == u"当前图层" || text == u"这个图层" || text == u"该图层" || text == u"活动图层")
    return ActiveLayerTargetRef::instance();
  text = text.remove(kLayerWord).trimmed();
  if (text.isEmpty()) return ActiveLayerTargetRef::instance();
  return std::make_shared<LayerNameTargetRef>(text);
}

// 4. "把道路图层的填充透明度改为50%".
std::optional<AgentCommandShortcut> fillOpacity(const QString& raw, const QString& compact,
                                                const MapSnapshot& snapshot) {
  static const QRegularExpression fillWord = pattern(QStringLiteral("(填充|面)"));
  // The layer text is captured lazily, so it stops at the first fill or opacity word:
  // "把道路图层的填充透明度改为50%" gives "道路图层", with "把" and "的" left outside the capture.
  static const QRegularExpression targetText =
      pattern(QStringLiteral("^(?:请|帮我|麻烦)?(?:把|将|给)?(.+?)(?:的)?"
                             "(?:填充(?:色|颜色)?|面填充|填充透明度|透明度|不透明度)") +
              kSetWords + QStringLiteral(".*$"));
  // The text must speak of a layer and of its fill. "道路图层的透明度改为50%" has neither "填充" nor "面" and
  // is passed on.
  if (snapshot.layers.isEmpty() || !compact.contains(kLayerWord) || isStyleQuestion(compact) ||
      !fillWord.match(compact).hasMatch())
    return std::nullopt;
  // The value is read from the raw text because compacting drops the decimal point, which would
  // turn 0.5 into 05. The layer is read from the compact text, where spacing cannot disturb the
  // pattern.
  const auto opacity = _parseFillOpacityShortcut(raw);
  if (!opacity) return std::nullopt;
  const QRegularExpressionMatch m = targetText.match(compact);
  if (!m.hasMatch()) return std::nullopt;
  const QString text = m.captured(1).trimmed();
  if (text.isEmpty()) return std::nullopt;
  const auto id = singleLayer(styleLayerTarget(text).get(), snapshot);
  if (!id) return std::nullopt;
  return callOf(QStringLiteral("set_layer_style"),
                Json{{"layer_id", toStd(*id)}, {"opacity", *opacity}}, {*id});
}

// 5. "当前图层是哪个".
std::optional<AgentCommandShortcut> activeLayerQuestion(const QString& compact) {
  // Anchored like the layer list phrasings, so a question about some property of the active layer
  // does not match here.
  static const QList<QRegularExpression> phrasings = {
      pattern(QStringLiteral(
          "^(?:当前|现在|目前)?(?:活动|当前|选中)?图层(?:是谁|是哪一个|是哪个|是什么)$")),
      pattern(QStringLiteral("^(?:现在|当前|目前)?(?:选中|高亮)(?:哪个|哪一个)图层$")),
  };
  if (!compact.contains(kLayerWord) || mentionsRecentHistory(compact)) return std::nullopt;
  for (const QRegularExpression& re : phrasings)
    if (re.match(compact).hasMatch()) return callOf(QStringLiteral("get_active_layer"));
  return std::nullopt;
}

// 6. "只显示影像底图": imagery base maps on, every other one off.
std::optional<AgentCommandShortcut> onlyImageryBaseMaps(const QString& compact,
                                                        const MapSnapshot& snapshot) {
  static const QRegularExpression phrasing =
      pattern(QStringLiteral("^(?:只显示|只看|只保留|仅显示|仅保留)影像底图$"));
  // The name alone decides whether a base map counts as imagery. Every base map gets an entry in
  // the one call, with `visible` true or false, so the result does not depend on what was shown
  // before.
  static const QRegularExpression imageryName = pattern(QStringLiteral("影像|遥感|卫星|航片|正射"));
  if (snapshot.baseMaps.isEmpty() || !phrasing.match(compact).hasMatch()) return std::nullopt;
  Json operations = Json::array();
  for (const BaseMapInfo& baseMap : snapshot.baseMaps)
    operations.push_back(Json{{"name", toStd(baseMap.name)},
                              {"visible", imageryName.match(baseMap.name).hasMatch()}});
  return callOf(QStringLiteral("set_basemaps_visibility"), Json{{"operations", operations}});
}

// Decides by the reported type first and then by the file extension, so a raster file still counts
// when its layer reports another geometry type.
bool isImagery(const LayerSummary& layer) {
  static const QStringList imageExtensions = {
      QStringLiteral("tif"),  QStringLiteral("tiff"),   QStringLiteral("img"),
      QStringLiteral("vrt"),  QStringLiteral("jp2"),    QStringLiteral("jpg"),
      QStringLiteral("jpeg"), QStringLiteral("png"),    QStringLiteral("webp"),
      QStringLiteral("bmp"),  QStringLiteral("mbtiles")};
  const QString type = layer.geometryType.toLower();
  return type == u"raster" || type == u"tile" || imageExtensions.contains(_layerExtension(layer));
}

// The value of 一 … 十 (两 = 2), or none.
std::optional<int> digitWord(const QString& text) {
  static const QHash<QString, int> values = {
      {QStringLiteral("一"), 1}, {QStringLiteral("二"), 2}, {QStringLiteral("两"), 2},
      {QStringLiteral("三"), 3}, {QStringLiteral("四"), 4}, {QStringLiteral("五"), 5},
      {QStringLiteral("六"), 6}, {QStringLiteral("七"), 7}, {QStringLiteral("八"), 8},
      {QStringLiteral("九"), 9}, {QStringLiteral("十"), 10}};
  // The whole text must be a single numeral; compounds such as "十二" miss here and are put together
  // in _parseSmallPositiveNumber.
  const auto it = values.constFind(text);
  if (it == values.cend()) return std::nullopt;
  return *it;
}

}  // namespace

// Independent of the shortcut chain: it returns the place text, not a tool call. The capture is
// lazy, so closing words stay out of it: "帮我定位到西湖附近吧" gives "西湖". None means that the sentence is
// no such request, or that it is about something on the map.
std::optional<QString> placeToLocate(const QString& text, const MapSnapshot& snapshot) {
  static const QRegularExpression request = pattern(QStringLiteral(
      "^(?:请|帮我|麻烦)?(?:把地图|把视图|地图|视图)?(?:定位到|定位至|跳转到|跳到|飞到|前往|"
      "移动到|移到|缩放到|带我去)(.+?)(?:的位置|位置|那里|附近|一带)?(?:吧|一下)?$"));
  const QRegularExpressionMatch m = request.match(command_text::compact(text));
  if (!m.hasMatch()) return std::nullopt;
  const QString place = m.captured(1).trimmed();
  // Layers, the current one, features and coordinates are other requests.
  static const QRegularExpression notAPlace =
      pattern(QStringLiteral("图层|当前|这个|该|它|要素|图斑|小班|第[0-9一二两三四五六七八九十]+个|"
                             "^[0-9]+$|坐标|经纬度|范围|全图"));
  // A single character is too little to search for, and the words above point to things other than
  // places, so both are refused.
  if (place.size() < 2 || notAPlace.match(place).hasMatch()) return std::nullopt;
  // Any match with a layer name, even a partial one that scores above zero, gives way to the
  // layer: the user may want to zoom to that layer instead of searching for a place.
  for (const LayerSummary& layer : snapshot.layers)
    if (LayerTargetResolver::_matchScore(layer, LayerTargetResolver::_nameKey(place)) > 0)
      return std::nullopt;
  return place;
}

namespace detail {

// Reads plain digits or Chinese numerals built around "十". Zero in digits is returned as 0 despite
// the name, so a caller that counts from 1 must check for it.
std::optional<int> _parseSmallPositiveNumber(const QString& text) {
  static const QRegularExpression digits = pattern(QStringLiteral("^[0-9]+$"));
  if (digits.match(text).hasMatch()) {
    bool ok = false;
    const int value = text.toInt(&ok);
    // A digit string too long for an int fails the conversion and gives none instead of a wrapped
    // number.
    if (!ok) return std::nullopt;
    return value;
  }
  if (const auto value = digitWord(text)) return value;
  const qsizetype ten = text.indexOf(u'十');
  if (ten < 0) return std::nullopt;
  // The numeral is split at "十": "十二" is 10 + 2 = 12, "二十" is 2 * 10 = 20, and "二十三" is 2 * 10 + 3
  // = 23. A lone "十" was already answered by digitWord.
  if (ten == 0) return 10 + digitWord(text.mid(1)).value_or(0);
  const auto tens = digitWord(text.left(ten));
  if (!tens) return std::nullopt;
  if (ten == text.size() - 1) return *tens * 10;
  return *tens * 10 + digitWord(text.mid(ten + 1)).value_or(0);
}

// Returns the opacity as a fraction from 0 to 1. A number after the opacity word decides; only
// without one do the descriptive words count.
std::optional<double> _parseFillOpacityShortcut(const QString& text) {
  static const QRegularExpression space = pattern(QStringLiteral("\\s+"));
  static const QRegularExpression setting =
      pattern(QStringLiteral("(?:填充)?(?:不?透明度|alpha|opacity)") + kSetWords +
              QStringLiteral("([0-9]+(?:\\.[0-9]+)?)(%)?"));
  static const QString punctuation = QString::fromUtf16(command_text::kPunctuation);

  // The compact form, except that a full stop between two digits stays as the decimal point.
  const QString spaced = text.toLower().remove(space);
  QString t;
  t.reserve(spaced.size());
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  for (qsizetype i = 0; i < spaced.size(); ++i) {
    const QChar c = spaced[i];
    // Spaces are already gone, so "0 .5" counts as a decimal too. A full stop that ends the
    // sentence has no digit after it and is treated as punctuation.
    const bool decimalPoint = c == u'.' && i > 0 && i + 1 < spaced.size() &&
                              isDigit(spaced[i - 1]) && isDigit(spaced[i + 1]);
    if (decimalPoint || !punctuation.contains(c)) t += c;
  }

  if (const QRegularExpressionMatch m = setting.match(t); m.hasMatch()) {
    bool ok = false;
    double value = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
    // A percent sign or a figure above 1 means a percentage, so 50% and 50 both give 0.5, while
    // 0.5 and a bare 1 are taken as fractions. 150 becomes 1.5 and is clamped to 1.
    if (m.capturedLength(2) > 0 || value > 1) value /= 100;
    return std::clamp(value, 0.0, 1.0);
  }
  // The longer words must be tested first, since "不透明" and "半透明" both contain "透明" and would
  // otherwise come out as 0.
  if (t.contains(u"不透明")) return 1.0;
  if (t.contains(u"半透明")) return 0.5;
  if (t.contains(u"全透明") || t.contains(u"透明")) return 0.0;
  return std::nullopt;
}

// An exact name wins at once, even if other names contain it. Otherwise a name counts when either
// text contains the other, and only if exactly one base map does; with two candidates the choice
// is not made here.
std::optional<QString> _resolveBaseMapName(const QString& name, const MapSnapshot& snapshot) {
  const QString wanted = name.trimmed();
  if (wanted.isEmpty() || snapshot.baseMaps.isEmpty()) return std::nullopt;
  for (const BaseMapInfo& baseMap : snapshot.baseMaps)
    if (baseMap.name == wanted) return baseMap.name;
  QStringList near;
  for (const BaseMapInfo& baseMap : snapshot.baseMaps)
    if (baseMap.name.contains(wanted) || wanted.contains(baseMap.name)) near << baseMap.name;
  if (near.size() != 1) return std::nullopt;
  return near.first();
}

// None means that the selector is null or of a kind or value not handled here, or that a range
// starts outside the list. An empty list means that it was understood but no layer is left. The
// ids keep the snapshot's layer order.
std::optional<QStringList> _resolveLayerSet(const AgentTargetRef* selector,
                                            const MapSnapshot& snapshot) {
  const QList<LayerSummary>& layers = snapshot.layers;
  QStringList ids;
  if (auto range = dynamic_cast<const LayerRangeTargetRef*>(selector)) {
    if (range->start < 1 || range->count < 1 || range->start > layers.size()) return std::nullopt;
    // `start` counts from 1 and the end is cut to the list: start 3 with count 5 on 4 layers gives
    // end = min(4, 7) = 4, so the loop takes the third and fourth. One operand is widened before
    // the addition so that a huge count does not overflow int on 64-bit platforms.
    const qsizetype end =
        std::min<qsizetype>(layers.size(), qsizetype(range->start) + range->count - 1);
    for (qsizetype i = range->start - 1; i < end; ++i) ids << layers[i].id;
    return ids;
  }
  if (auto notType = dynamic_cast<const LayerNotFileTypeTargetRef*>(selector)) {
    const QStringList group = _extensionGroup(notType->extension);
    if (group.isEmpty()) return std::nullopt;
    // A layer without an extension is never in the group, so it belongs to the set of layers that
    // are not of this type.
    for (const LayerSummary& layer : layers)
      if (!group.contains(_layerExtension(layer))) ids << layer.id;
    return ids;
  }
  if (auto notCategory = dynamic_cast<const LayerNotCategoryTargetRef*>(selector)) {
    if (notCategory->category != u"imagery") return std::nullopt;
    for (const LayerSummary& layer : layers)
      if (!isImagery(layer)) ids << layer.id;
    return ids;
  }
  return std::nullopt;
}

// Takes the extension from the source path, or from the layer's name when the metadata holds no
// usable path. The result is lower case without a dot, and empty when there is none.
QString _layerExtension(const LayerSummary& layer) {
  const std::optional<QString> sourcePath = jsonText(layer.metadata, "sourcePath");
  const QString path = sourcePath && !sourcePath->isEmpty() ? *sourcePath : layer.name;
  // Both separators are searched whatever the platform, so a dot in a folder name is not taken for
  // the extension. Without any separator the index is -1 and the whole text is the file name.
  const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const QString fileName = path.mid(slash + 1);
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot < 0) return {};
  QString extension = fileName.mid(dot + 1).toLower();
  while (extension.startsWith(u'.')) extension.remove(0, 1);
  return extension;
}

// Spellings of one format are treated as equal: ".TIFF" gives tif and tiff, "shp" gives only
// itself. A blank extension gives an empty list, which _resolveLayerSet takes as no type at all.
QStringList _extensionGroup(const QString& extension) {
  QString e = extension.trimmed().toLower();
  while (e.startsWith(u'.')) e.remove(0, 1);
  if (e.isEmpty()) return {};
  static const QList<QStringList> groups = {
      {QStringLiteral("tif"), QStringLiteral("tiff")},
      {QStringLiteral("jpg"), QStringLiteral("jpeg")},
      {QStringLiteral("geojson"), QStringLiteral("json")},
  };
  for (const QStringList& group : groups)
    if (group.contains(e)) return group;
  return {e};
}

}  // namespace detail

// Maps an already parsed intent onto a tool call, checked against the current map. Destructive
// intents and those that need confirmation are refused before anything else, so no branch below
// has to consider them.
std::optional<AgentCommandShortcut> resolveAgentIntentShortcut(const ParsedAgentIntent& intent,
                                                               const MapSnapshot& snapshot) {
  if (intent.destructive || intent.requiresConfirmation) return std::nullopt;
  // Calls made from an intent carry it along; those from the text patterns are built without one.
  const auto withIntent = [&](AgentCommandShortcut call) {
    call.intent = intent;
    return std::optional<AgentCommandShortcut>(std::move(call));
  };
  const AgentTargetRef* target = intent.target.get();
  const bool hasLayers = !snapshot.layers.isEmpty();
  // A call on the one layer the target names.
  const auto onOneLayer = [&](const QString& toolName,
                              Json arguments) -> std::optional<AgentCommandShortcut> {
    if (!hasLayers) return std::nullopt;
    const auto id = singleLayer(target, snapshot);
    if (!id) return std::nullopt;
    Json args = Json{{"layer_id", toStd(*id)}};
    // The layer id is put in first and the tool's own arguments are merged over it, so an argument
    // named "layer_id" would replace the resolved one.
    args.update(arguments);
    return withIntent(callOf(toolName, args, {*id}));
  };

  switch (intent.kind) {
    case AgentIntentKind::countLayers:
      return withIntent(callOf(QStringLiteral("list_layers")));
    case AgentIntentKind::toggleBasemap: {
      auto baseMap = dynamic_cast<const BaseMapTargetRef*>(target);
      // The cast gives null both for a missing target and for one of another kind, so a mismatched
      // intent ends as none.
      if (!baseMap) return std::nullopt;
      const auto name = _resolveBaseMapName(baseMap->name, snapshot);
      if (!name) return std::nullopt;
      return withIntent(callOf(QStringLiteral("set_basemap"),
                               Json{{"name", toStd(*name)}, {"visible", baseMap->visible}}));
    }
    case AgentIntentKind::hideOtherLayers: {
      if (!hasLayers) return std::nullopt;
      const QString active = snapshot.activeLayerId.value_or(QString()).trimmed();
      // Without an active layer the call goes out with no id and no targets, which leaves the
      // choice of layer to the tool.
      if (active.isEmpty()) return withIntent(callOf(QStringLiteral("show_only_layer")));
      return withIntent(
          callOf(QStringLiteral("show_only_layer"), Json{{"layer_id", toStd(active)}}, {active}));
    }
    case AgentIntentKind::zoomToLayer:
      return onOneLayer(QStringLiteral("zoom_to"), Json::object());
    case AgentIntentKind::setLayersVisibility: {
      auto batch = dynamic_cast<const SetLayersVisibilityTargetRef*>(target);
      if (!hasLayers || !batch) return std::nullopt;
      const auto ids = _resolveLayerSet(batch->selector.get(), snapshot);
      // An empty set is refused as well, since a call with no layer ids would do nothing the user
      // asked for.
      if (!ids || ids->isEmpty()) return std::nullopt;
      Json layerIds = Json::array();
      for (const QString& id : *ids) layerIds.push_back(toStd(id));
      return withIntent(callOf(QStringLiteral("set_layers_visibility"),
                               Json{{"layer_ids", layerIds}, {"visible", batch->visible}}, *ids));
    }
    case AgentIntentKind::showOnlyLayer:
      return onOneLayer(QStringLiteral("show_only_layer"), Json::object());
    case AgentIntentKind::setActiveLayer:
      return onOneLayer(QStringLiteral("set_active_layer"), Json::object());
    case AgentIntentKind::showLayer:
      // Showing or hiding one layer goes through the style tool with its "visible" argument; only
      // the batch intent uses set_layers_visibility.
      return onOneLayer(QStringLiteral("set_layer_style"), Json{{"visible", true}});
    case AgentIntentKind::hideLayer:
      return onOneLayer(QStringLiteral("set_layer_style"), Json{{"visible", false}});
    // These kinds have no shortcut and end as none. They are listed instead of covered by a
    // default, so a compiler's switch warning can point out a kind added later.
    case AgentIntentKind::scanFiles:
    case AgentIntentKind::countFeatures:
    case AgentIntentKind::removeLayer:
      break;
  }
  return std::nullopt;
}

namespace {

// Where the request names a path: a drive ("D盘", "D:/"), an absolute or home path, or a file
// name with its extension.
QRegularExpressionMatch namedPath(const QString& text) {
  // The match marks where a path begins, not its whole length: for "/data/a.shp" it is just the
  // first slash. A slash counts only at the start or after a space or certain punctuation, so
  // "1/2" is no path, and an extension must start with a letter, so "3.5" is no file name.
  static const QRegularExpression path = pattern(QStringLiteral(
      "(?<![A-Za-z])[A-Za-z]\\s*[盘盤]|(?<![A-Za-z])[A-Za-z][:：][\\\\/]|"
      "(?:^|(?<=[\\s「『“\"'：:，,；;（(]))[~/]|"
      "[^\\s/\\\\，,；;。：:「」『』“”\"]\\.[A-Za-z][A-Za-z0-9]{0,9}(?![A-Za-z0-9])"));
  return path.match(text);
}

}  // namespace

// Applies only to requests that name a path; without one the answer is false however many clauses
// there are.
bool requestNamesSeveralActions(const QString& text) {
  // A further clause after the path that starts with an action: "，然后缓冲", "，做50米缓冲",
  // " 并统计面积".
  static const QRegularExpression laterAction = pattern(
      QStringLiteral("(?:[，,；;。]\\s*(?:并且?|再|然后|接着|随后|之后|同时)?|"
                     "(?:并且?|再|然后|接着|随后|之后|同时))\\s*(?:把|将|对)?"
                     "(?:打开|加载|载入|做|生成|建立|创建|计算|量算|测量|统计|导出|保存|裁剪|"
                     "合并|相交|叠加|缓冲|显示|隐藏|定位|缩放|删除|移除|筛选|选择|查询|扫描|"
                     "转换|投影|分析|求|汇总|融合)"));
  const QRegularExpressionMatch named = namedPath(text);
  // The search starts at the path, so the verb before it is not counted: in "打开
  // /data/a.shp，做50米缓冲" the first verb is skipped and "，做" is found.
  return named.hasMatch() && (laterAction.match(text, named.capturedStart()).hasMatch() ||
                              requestPicksFromAListNotYetMade(text));
}

// Tells whether a step depends on the outcome of an earlier one. In "D盘下有哪些shp，第一个多大" the comma
// after the drive is followed by "第一个", an entry that is unknown until the scan has run.
bool requestPicksFromAListNotYetMade(const QString& text) {
  // A later clause that takes entries of a list by their place or as a whole: "第一个",
  // "前3个", "其中", "这些", "它们". The n-th layer ("第2个图层") is on the map already.
  static const QRegularExpression laterPick = pattern(QStringLiteral(
      "(?:[，,；;。]|并且?|再|然后|接着|随后|之后|同时).*?"
      "(?:[第前]\\s*[0-9一二两三四五六七八九十]+\\s*个(?!\\s*(?:图层|层))|其中|这些|它们)"));
  const QRegularExpressionMatch named = namedPath(text);
  return named.hasMatch() && laterPick.match(text, named.capturedEnd()).hasMatch();
}

// The entry point for a raw sentence. None means that no shortcut applies. `entityMemory` is used
// only by the router, so the pattern steps depend on nothing but the text and the snapshot.
std::optional<AgentCommandShortcut> resolveAgentCommandShortcut(
    const QString& text, const MapSnapshot& snapshot,
    const ConversationEntityMemory* entityMemory) {
  // Must come first: a shortcut makes a single call, so a match on the first clause would silently
  // drop the others.
  if (requestNamesSeveralActions(text)) return std::nullopt;
  // Gets the raw text, since a folder name may hold dots that the compact form drops.
  if (auto call = scanDirectory(text)) return call;
  const QString compact = command_text::compact(text);
  if (auto call = listLayers(compact)) return call;
  if (auto call = layerDetails(compact, snapshot)) return call;
  if (auto call = fillOpacity(text, compact, snapshot)) return call;
  if (auto call = activeLayerQuestion(compact)) return call;
  if (auto call = onlyImageryBaseMaps(compact, snapshot)) return call;
  // The router comes last, so the fixed phrasings take precedence when both would understand the
  // sentence.
  const auto intent = LocalIntentRouter::parse(text, entityMemory);
  if (!intent) return std::nullopt;
  return resolveAgentIntentShortcut(*intent, snapshot);
}

}  // namespace terrakit
