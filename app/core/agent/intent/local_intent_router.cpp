/*
 * Matches a command against fixed Chinese phrasings and builds an intent from the first rule that
 * fits. The text is first normalised to a form without spaces and with commas as its punctuation,
 * then a trailing correction is applied, and the rules depend on both having been done. They
 * overlap on purpose, so their order in parse carries meaning: narrow phrasings stand before the
 * general verb-plus-name rules that would swallow them. A rule that does not fit returns none and
 * the next one is tried. Nothing is checked against the map, so a target may name a layer that
 * does not exist.
 */
#include "core/agent/intent/local_intent_router.h"

#include "core/agent/conversation_entity_memory.h"
#include "core/agent/intent/agent_command_shortcuts.h"
#include "core/agent/intent/command_text.h"
#include "core/agent/text_normalizer.h"

#include <QStringList>

namespace terrakit {

namespace {

using command_text::pattern;
using detail::_parseSmallPositiveNumber;

// A number of one or more Chinese or Arabic digits, as the commands count layers.
const QString kCount = QStringLiteral("([0-9一二两三四五六七八九十]+)");

// Leaves the destructive and confirmation flags alone; a caller building a removal has to set them
// itself.
ParsedAgentIntent intentOf(AgentIntentKind kind, AgentTargetPtr target, double confidence,
                           const QString& reason) {
  ParsedAgentIntent intent;
  intent.kind = kind;
  intent.target = std::move(target);
  intent.confidence = confidence;
  intent.reason = reason;
  return intent;
}

// The rest of the text after the first prefix of the list it starts with, trimmed; none when
// it starts with none of them or nothing is left.
std::optional<QString> targetAfterAny(const QString& text, const QStringList& prefixes) {
  for (const QString& prefix : prefixes) {
    if (!text.startsWith(prefix)) continue;
    const QString rest = text.mid(prefix.size()).trimmed();
    // The first matching prefix decides, even when nothing follows it, and later ones are not
    // tried. In a list where one word begins with another, the longer one must therefore stand
    // first.
    if (rest.isEmpty()) return std::nullopt;
    return rest;
  }
  return std::nullopt;
}

// The name left once the words about "this/current layer" and "its extent" are taken off.
QString stripLayerWord(const QString& text) {
  static const QRegularExpression leadingThis = pattern(QStringLiteral("^(这个|该|当前)"));
  static const QRegularExpression leadingLayer = pattern(QStringLiteral("^图层"));
  static const QRegularExpression trailingLayer = pattern(QStringLiteral("(这个|该|当前)?图层$"));
  static const QRegularExpression trailingPlace = pattern(QStringLiteral("(范围|位置)$"));
  static const QRegularExpression edgeComma = pattern(QStringLiteral("^,|,$"));
  QString t = text;
  // Each removal works on what the previous one left, so the order counts: "该图层道路" loses "该",
  // which brings "图层" to the front, and ends as "道路". The result is empty when the text held
  // nothing but such words, as with "当前图层".
  t.remove(leadingThis);
  t.remove(leadingLayer);
  t.remove(trailingLayer);
  t.remove(trailingPlace);
  t.remove(edgeComma);
  return t.trimmed();
}

// True for the bare words with or without "图层", so both "当前" and "当前图层" pass, while "当前道路图层" does
// not. "它" is not among them; layerTargetFromText looks it up in the memory.
bool isCurrentLayerTarget(const QString& text) {
  const QString t = QString(text).remove(QStringLiteral("图层"));
  return t == u"当前" || t == u"这个" || t == u"该";
}

// Lets "关闭底图", which names no particular base map, stay unread instead of being taken as hiding a
// layer called "底图".
bool isBareBaseMap(const QString& text) {
  return QString(text).remove(QStringLiteral("图层")) == u"底图";
}

AgentTargetPtr layerTargetFromText(const QString& text, const ConversationEntityMemory* memory) {
  static const QRegularExpression pronoun = pattern(QStringLiteral("^(?:这个|该|它)?$"));
  static const QRegularExpression ordinal =
      pattern(QStringLiteral("^第?") + kCount + QStringLiteral("个?$"));
  // This test needs the unstripped text, because stripLayerWord would reduce "当前图层" to nothing.
  if (isCurrentLayerTarget(text)) return ActiveLayerTargetRef::instance();
  const QString stripped = stripLayerWord(text);
  // Reached by "它" and by text of which nothing is left, such as a lone "图层"; a bare "这个" has
  // already become the active layer above. Without a memory, or when it has no answer, the words
  // go on as an ordinary target.
  if (memory && pronoun.match(stripped).hasMatch())
    if (const auto remembered = memory->resolve(stripped))
      return std::make_shared<LayerNameTargetRef>(remembered->name);
  // "第3个图层" is stripped to "第3个" and gives ordinal 3. A number that cannot be read or is below 1
  // falls through and is kept as a name, so "0" looks for a layer named "0".
  if (const auto m = ordinal.match(stripped); m.hasMatch())
    if (const auto n = _parseSmallPositiveNumber(m.captured(1)); n && *n >= 1)
      return std::make_shared<LayerOrdinalTargetRef>(*n);
  return std::make_shared<LayerNameTargetRef>(stripped);
}

// ".tif" for "tif", ",tif" or ".tif".
QString normalizeExtension(const QString& text) {
  static const QRegularExpression leading = pattern(QStringLiteral("^[,.]+"));
  QString t = text.trimmed().toLower();
  // All leading dots and commas go before one dot is put back, so "..tif" also ends as ".tif", and
  // empty text stays empty.
  t.remove(leading);
  if (!t.isEmpty() && !t.startsWith(u'.')) t.prepend(u'.');
  return t;
}

// The selector picks the layers to hide, not the ones to keep. "Only tif" is therefore expressed
// as "not .tif" with visibility false, and layers that fit the request are not switched on.
ParsedAgentIntent hideBatch(AgentTargetPtr selector, const QString& reason) {
  return intentOf(AgentIntentKind::setLayersVisibility,
                  std::make_shared<SetLayersVisibilityTargetRef>(std::move(selector), false), 0.93,
                  reason);
}

// The patterns are anchored at both ends, so a command with additional words fails here and is
// left to the later rules.
std::optional<ParsedAgentIntent> parseBatchLayerVisibility(const QString& text) {
  static const QRegularExpression hideNotType = pattern(
      QStringLiteral("^(?:关闭|关掉|隐藏)(?:不是|非)[,.]?([a-z0-9]+)(?:格式)?(?:的)?(?:图层)?$"));
  // "图层" is required here, unlike in the pattern above: "只看dem图层" speaks of a format, while
  // "只看dem" falls through to showOnlyTarget and means one layer named "dem".
  static const QRegularExpression onlyType = pattern(
      QStringLiteral("^(?:只显示|只看|只保留|仅显示|仅保留)[,.]?([a-z0-9]+)(?:格式)?(?:的)?图层$"));
  static const QRegularExpression hideFirst =
      pattern(QStringLiteral("^(?:关闭|关掉|隐藏)前") + kCount + QStringLiteral("个?(?:图层)?$"));
  static const QRegularExpression hideAllBut = pattern(QStringLiteral(
      "^(?:关闭|关掉|隐藏)(?:除|除了)(影像|栅格|tif|tiff)(?:以外|之外|外)(?:的)?图层$"));
  static const QRegularExpression onlyImagery =
      pattern(QStringLiteral("^(?:只显示|只看|只保留|仅显示|仅保留)(影像|栅格)(?:的)?图层$"));
  const auto notType = [](const QString& extension) {
    return std::make_shared<LayerNotFileTypeTargetRef>(normalizeExtension(extension));
  };
  const auto notImagery = [] {
    return std::make_shared<LayerNotCategoryTargetRef>(QStringLiteral("imagery"));
  };

  if (const auto m = hideNotType.match(text); m.hasMatch())
    return hideBatch(notType(m.captured(1)), QStringLiteral("用户要求隐藏非指定格式图层"));
  if (const auto m = onlyType.match(text); m.hasMatch())
    return hideBatch(notType(m.captured(1)), QStringLiteral("用户要求只保留指定格式图层"));
  // "隐藏前3个图层" gives a range with start 1 and count 3.
  if (const auto m = hideFirst.match(text); m.hasMatch())
    if (const auto n = _parseSmallPositiveNumber(m.captured(1)); n && *n >= 1)
      return hideBatch(std::make_shared<LayerRangeTargetRef>(1, *n),
                       QStringLiteral("用户要求隐藏前几个图层"));
  if (const auto m = hideAllBut.match(text); m.hasMatch()) {
    const QString kept = m.captured(1);
    // "影像" and "栅格" select by category, "tif" and "tiff" by that one extension. The explicit
    // AgentTargetPtr gives both branches of the conditional a common type; two shared pointers to
    // different target classes have none.
    const AgentTargetPtr selector =
        kept == u"影像" || kept == u"栅格" ? AgentTargetPtr(notImagery()) : notType(kept);
    return hideBatch(selector, QStringLiteral("用户要求隐藏指定类别以外的图层"));
  }
  // Without this rule "只显示影像图层" would reach showOnlyTarget and look for a single layer named "影像".
  if (onlyImagery.match(text).hasMatch())
    return hideBatch(notImagery(), QStringLiteral("用户要求只保留影像图层"));
  return std::nullopt;
}

// One of the words anywhere in the name is enough, so "天地图影像" passes as well as "矢量". This is what
// separates a base map from a layer, since both are switched with the same verbs.
bool looksLikeBaseMap(const QString& name) {
  static const QStringList words = {QStringLiteral("底图"),    QStringLiteral("影像"),
                                    QStringLiteral("矢量"),    QStringLiteral("标注"),
                                    QStringLiteral("星图"),    QStringLiteral("天地图"),
                                    QStringLiteral("吉林一号")};
  if (name.isEmpty()) return false;
  for (const QString& w : words)
    if (name.contains(w)) return true;
  return false;
}

std::optional<ParsedAgentIntent> parseBasemapToggle(const QString& text) {
  static const QStringList onWords = {QStringLiteral("开启"),   QStringLiteral("打开"),
                                      QStringLiteral("启用"),   QStringLiteral("显示"),
                                      QStringLiteral("叠加"),   QStringLiteral("加上"),
                                      QStringLiteral("切换到"), QStringLiteral("切到")};
  static const QStringList offWords = {QStringLiteral("关闭"), QStringLiteral("关掉"),
                                       QStringLiteral("隐藏"), QStringLiteral("取消"),
                                       QStringLiteral("关上")};
  static const QRegularExpression trailingBaseMap = pattern(QStringLiteral("底图$"));
  static const QRegularExpression edgeComma = pattern(QStringLiteral("^,|,$"));
  const auto baseMapName = [&](const QStringList& words) -> std::optional<QString> {
    auto rest = targetAfterAny(text, words);
    if (!rest) return std::nullopt;
    // The suffix comes off before the name is judged: "打开天地图底图" gives "天地图", while "打开底图" leaves
    // an empty name and no intent.
    rest->remove(trailingBaseMap);
    rest->remove(edgeComma);
    const QString name = rest->trimmed();
    if (!looksLikeBaseMap(name)) return std::nullopt;
    return name;
  };
  if (const auto name = baseMapName(onWords))
    return intentOf(AgentIntentKind::toggleBasemap, std::make_shared<BaseMapTargetRef>(*name, true),
                    0.92, QStringLiteral("用户要求开启底图"));
  if (const auto name = baseMapName(offWords))
    return intentOf(AgentIntentKind::toggleBasemap,
                    std::make_shared<BaseMapTargetRef>(*name, false), 0.92,
                    QStringLiteral("用户要求关闭底图"));
  return std::nullopt;
}

// Numbers are tried before names, otherwise "切换到第2个图层" would look for a layer named "第2个".
std::optional<ParsedAgentIntent> parseActiveLayerSwitch(const QString& text) {
  static const QRegularExpression switchToOrdinal =
      pattern(QStringLiteral("^(?:切换到|选中|选取|选择|激活)第?") + kCount +
              QStringLiteral("个?(?:图层)?$"));
  static const QRegularExpression makeOrdinalCurrent =
      pattern(QStringLiteral("^把第?") + kCount + QStringLiteral("个?(?:图层)?设为当前(?:图层)?$"));
  static const QRegularExpression makeNamedCurrent =
      pattern(QStringLiteral("^把(.+?)设为当前(?:图层)?$"));
  static const QStringList switchWords = {QStringLiteral("切换到"), QStringLiteral("选中"),
                                          QStringLiteral("选取"), QStringLiteral("选择"),
                                          QStringLiteral("激活")};
  const QString reason = QStringLiteral("用户要求切换当前图层");

  QRegularExpressionMatch m = switchToOrdinal.match(text);
  if (!m.hasMatch()) m = makeOrdinalCurrent.match(text);
  if (m.hasMatch()) {
    const auto n = _parseSmallPositiveNumber(m.captured(1));
    // Once the phrasing is that of a number, an unreadable one or one below 1 ends the rule; it is
    // not retried as a name.
    if (!n || *n < 1) return std::nullopt;
    return intentOf(AgentIntentKind::setActiveLayer, std::make_shared<LayerOrdinalTargetRef>(*n),
                    0.92, reason);
  }
  std::optional<QString> named = targetAfterAny(text, switchWords);
  if (!named)
    if (const auto current = makeNamedCurrent.match(text); current.hasMatch())
      named = current.captured(1);
  if (!named) return std::nullopt;
  const QString name = stripLayerWord(*named);
  // "切换到当前图层" is stripped to nothing and gives no intent, as there is no other layer to switch to.
  if (name.isEmpty() || isCurrentLayerTarget(name)) return std::nullopt;
  return intentOf(AgentIntentKind::setActiveLayer, std::make_shared<LayerNameTargetRef>(name), 0.9,
                  reason);
}

std::optional<QString> showOnlyTarget(const QString& text) {
  static const QStringList onlyWords = {QStringLiteral("只显示"), QStringLiteral("只看"),
                                        QStringLiteral("只保留"), QStringLiteral("仅显示"),
                                        QStringLiteral("仅保留"), QStringLiteral("单独显示")};
  // The names are captured lazily so that the optional layer words after them are left out:
  // "显示道路图层就好" captures "道路". A greedy group would take "道路图层".
  static const QList<QRegularExpression> phrasings = {
      pattern(
          QStringLiteral("(?:其他|其它|其余|别的)(?:图层)?(?:都)?(?:关了|关闭|隐藏),?只看(.+)")),
      pattern(QStringLiteral("^(?:请)?显示(.+?)(?:这一层|这层|一层|图层)?(?:就好|就行|即可)$")),
      pattern(QStringLiteral("^(.+?)(?:这一层|这层|一层)(?:就好|就行|即可)$")),
      pattern(QStringLiteral("^(.+?)(?:这个|该)?(?:图层)?单独显示$")),
  };
  // What follows a plain "only" verb is returned unstripped, so that parse can still recognise
  // "当前图层" in it.
  if (auto rest = targetAfterAny(text, onlyWords)) return rest;
  for (const QRegularExpression& re : phrasings)
    if (const auto m = re.match(text); m.hasMatch()) return m.captured(1);
  return std::nullopt;
}

std::optional<ParsedAgentIntent> parseSingleLayerVisibility(
    const QString& text, const ConversationEntityMemory* memory) {
  static const QStringList hideWords = {QStringLiteral("隐藏"), QStringLiteral("关闭"),
                                        QStringLiteral("关掉")};
  static const QStringList showWords = {QStringLiteral("显示"), QStringLiteral("打开"),
                                        QStringLiteral("开启")};
  const auto named = [&](const QStringList& words) -> std::optional<QString> {
    const auto rest = targetAfterAny(text, words);
    if (!rest) return std::nullopt;
    const QString name = stripLayerWord(*rest);
    // Names that come out empty, mean the current layer or are just "底图" are refused, so "隐藏当前图层"
    // gives no intent here. "它" passes and is resolved through the memory.
    if (name.isEmpty() || isCurrentLayerTarget(name) || isBareBaseMap(name)) return std::nullopt;
    return name;
  };
  if (const auto name = named(hideWords))
    return intentOf(AgentIntentKind::hideLayer, layerTargetFromText(*name, memory), 0.9,
                    QStringLiteral("用户要求隐藏指定图层"));
  if (const auto name = named(showWords))
    return intentOf(AgentIntentKind::showLayer, layerTargetFromText(*name, memory), 0.9,
                    QStringLiteral("用户要求显示指定图层"));
  return std::nullopt;
}

// These patterns are not anchored and match anywhere in the command. That catches phrasings the
// "only" verbs miss, such as "只留当前图层", but it also means parse must have ruled out negated
// commands first.
bool asksToHideOthers(const QString& text) {
  static const QList<QRegularExpression> phrasings = {
      pattern(QStringLiteral("(其他|其它|其余|别的)(图层)?(隐藏|关闭|都关了|都隐藏)")),
      pattern(QStringLiteral("(隐藏|关闭)(其他|其它|其余|别的)(图层)?")),
      pattern(QStringLiteral("只(显示|保留|留)(当前|这个|该)?图层")),
  };
  for (const QRegularExpression& re : phrasings)
    if (re.match(text).hasMatch()) return true;
  return false;
}

bool asksToZoomToCurrent(const QString& text) {
  static const QList<QRegularExpression> phrasings = {
      pattern(QStringLiteral("(视图)?(定位|移动|移到|缩放)(到)?(当前|这个|该)图层")),
      pattern(QStringLiteral("(当前|这个|该)图层(定位|居中|缩放|放大)")),
  };
  // These follow-ups name no layer and count only as the entire command; the patterns below may
  // match inside a longer one.
  if (text == u"视图也要定位" || text == u"视图也定位" || text == u"也要定位") return true;
  for (const QRegularExpression& re : phrasings)
    if (re.match(text).hasMatch()) return true;
  return false;
}

}  // namespace

QString LocalIntentRouter::_normalize(const QString& text) {
  static const QRegularExpression space = pattern(QStringLiteral("\\s+"));
  static const QRegularExpression commas = pattern(QStringLiteral(",+"));
  static const QRegularExpression edgeComma = pattern(QStringLiteral("^,|,$"));
  static const QString punctuation = QString::fromUtf16(command_text::kPunctuation);
  QString t = TextNormalizer::normalize(text);
  // White space goes first so that commas separated only by spaces become neighbours and merge: ",
  // ," turns into ",". Merging in turn must precede the edge removal, which takes just one comma
  // from each end.
  t.remove(space);
  for (QChar& c : t)
    if (punctuation.contains(c)) c = u',';
  t.replace(commas, QStringLiteral(","));
  t.remove(edgeComma);
  return t;
}

// Relies on the single commas that _normalize leaves. In the header's example the head is "隐藏道路"
// and the wrong name "道路"; taking that off leaves "隐藏", and the result is "隐藏河流". Text without
// such an ending is returned unchanged.
QString LocalIntentRouter::_applySingleCorrection(const QString& text) {
  static const QRegularExpression correction =
      pattern(QStringLiteral("^(.*?)(?:,)?不是([^,]+),是([^,]+)$"));
  const QRegularExpressionMatch m = correction.match(text);
  if (!m.hasMatch()) return text;
  // The wrong name, with the comma that may follow it, comes off the end of the command once.
  QString head = m.captured(1);
  const QString wrong = m.captured(2);
  if (head.endsWith(wrong + u','))
    head.chop(wrong.size() + 1);
  else if (head.endsWith(wrong))
    head.chop(wrong.size());
  // When the head does not end with the wrong name nothing is cut, and the right name is just
  // appended: "隐藏,不是道路,是河流" also gives "隐藏河流".
  return head + m.captured(3);
}

std::optional<ParsedAgentIntent> LocalIntentRouter::parse(
    const QString& input, const ConversationEntityMemory* entityMemory) {
  static const QRegularExpression negated = pattern(QStringLiteral(
      "^(?:不要|别|无需|不用)(?:删除|移除|隐藏|关闭|打开|显示|定位|缩放|切换|选择)"));
  static const QStringList removeWords = {QStringLiteral("删除"), QStringLiteral("移除"),
                                          QStringLiteral("删掉"), QStringLiteral("去掉")};
  static const QStringList zoomWords = {
      QStringLiteral("把视图移动到"), QStringLiteral("把视图定位到"), QStringLiteral("把视图移到"),
      QStringLiteral("视图转到"),     QStringLiteral("视图移到"),     QStringLiteral("定位到"),
      QStringLiteral("跳转到"),       QStringLiteral("移动到"),       QStringLiteral("缩放到"),
      QStringLiteral("放大到"),       QStringLiteral("前往"),         QStringLiteral("飞到"),
      QStringLiteral("跳到"),         QStringLiteral("移到"),         QStringLiteral("查看")};

  const QString text = _applySingleCorrection(_normalize(input));
  // Must run before every rule, because some patterns match in mid-text: "不要隐藏其他图层" contains
  // "隐藏其他图层" and would otherwise hide the other layers.
  if (text.isEmpty() || negated.match(text).hasMatch()) return std::nullopt;
  // Batch phrasings come first because they share verbs with the single-layer rule, which would
  // read "隐藏不是tif的图层" as one layer's name. Base maps come before the layer switch because both
  // accept "切换到", and only the base map rule checks the name for known words.
  if (auto intent = parseBatchLayerVisibility(text)) return intent;
  if (auto intent = parseBasemapToggle(text)) return intent;
  if (auto intent = parseActiveLayerSwitch(text)) return intent;
  if (const auto rest = targetAfterAny(text, removeWords)) {
    ParsedAgentIntent intent =
        intentOf(AgentIntentKind::removeLayer, layerTargetFromText(*rest, entityMemory), 0.9,
                 QStringLiteral("用户要求移除图层"));
    // removalTargetQuestion recognises a removal by this flag.
    intent.destructive = true;
    intent.requiresConfirmation = true;
    return intent;
  }
  // Stands before asksToHideOthers, which would also match "其他图层都关了,只看道路" and keep the active
  // layer instead of "道路".
  if (const auto only = showOnlyTarget(text)) {
    if (isCurrentLayerTarget(*only))
      return intentOf(AgentIntentKind::hideOtherLayers, ActiveLayerTargetRef::instance(), 0.9,
                      QStringLiteral("用户要求只保留当前图层"));
    return intentOf(AgentIntentKind::showOnlyLayer, layerTargetFromText(*only, entityMemory), 0.95,
                    QStringLiteral("用户要求只显示指定图层"));
  }
  // Stands before the single-layer rule, which would take "隐藏其他图层" as hiding a layer named "其他".
  if (asksToHideOthers(text))
    return intentOf(AgentIntentKind::hideOtherLayers, ActiveLayerTargetRef::instance(), 0.9,
                    QStringLiteral("用户要求隐藏其它图层"));
  if (auto intent = parseSingleLayerVisibility(text, entityMemory)) return intent;
  // Needed besides the prefix list below for phrasings that begin with the layer, such as
  // "当前图层居中".
  if (asksToZoomToCurrent(text))
    return intentOf(AgentIntentKind::zoomToLayer, ActiveLayerTargetRef::instance(), 0.9,
                    QStringLiteral("用户要求视图定位到当前图层"));
  if (const auto rest = targetAfterAny(text, zoomWords))
    return intentOf(AgentIntentKind::zoomToLayer, layerTargetFromText(*rest, entityMemory), 0.92,
                    QStringLiteral("用户要求移动视图到指定图层"));
  return std::nullopt;
}

}  // namespace terrakit
