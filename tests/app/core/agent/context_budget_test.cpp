/*
 * Checks how context is cut to a character budget and how the cut parts are named. The reference
 * tests establish that a name is a section plus a hash of the value's stable JSON text, so key
 * order and the way the text is produced do not matter. The apply tests then spend a budget: the
 * system prompt comes first, map layers take from what it leaves, and the selection gets the rest.
 * A part that loses something reports its total count, its included count and the reference of the
 * whole.
 */
#include "core/agent/context_budget.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

Json layerEntry(int i) {
  Json j = Json::object();
  j["id"] = "L" + std::to_string(i);
  j["name"] = "图层" + std::to_string(i);
  j["featureCount"] = i * 10;
  return j;
}

QList<Json> layerEntries(int n) {
  QList<Json> list;
  for (int i = 0; i < n; ++i) list.append(layerEntry(i));
  return list;
}

// Demands exactly eight lower-case hex digits after the section, so a hash with leading zeros left
// out or printed in capitals fails.
bool isReference(const QString& ref, const QString& section) {
  const QString prefix = QStringLiteral("context://") + section + u'/';
  if (!ref.startsWith(prefix) || ref.size() != prefix.size() + 8) return false;
  for (QChar c : ref.mid(prefix.size()))
    if (!QStringLiteral("0123456789abcdef").contains(c)) return false;
  return true;
}

}  // namespace

TEST(ContextBudgetReference, FnvOfTheQuotedJsonText) {
  EXPECT_EQ(_stableReference(QStringLiteral("system-prompt"), QStringLiteral("图层")),
            QStringLiteral("context://system-prompt/e7ed10ab"));
  // An empty text still hashes its quotes; the digits are padded to eight.
  EXPECT_TRUE(isReference(_stableReference(QStringLiteral("x"), QString()), QStringLiteral("x")));
}

// The reference is hashed as the text is written: it is the hash of the stable JSON text, for
// texts that need escaping, objects and lists alike.
TEST(ContextBudgetReference, HashesTheStableJsonText) {
  // A separate 32-bit FNV-1a to compare with: xor first, then multiply. The cast to quint8 matters
  // where char is signed, since a byte such as 0xE5 would otherwise spread into the upper bits as
  // 0xFFFFFFE5.
  const auto fnv = [](const QByteArray& bytes) {
    quint32 hash = 0x811C9DC5u;
    for (const char c : bytes) {
      hash ^= quint32(quint8(c));
      hash *= 16777619u;
    }
    return QStringLiteral("context://s/%1").arg(hash, 8, 16, QLatin1Char('0'));
  };
  // Covers what could make the hashed bytes differ from the written text: escapes, a byte that is
  // not valid UTF-8, keys out of order, nesting, and empty containers.
  const std::vector<Json> values = {
      Json("引号\" 反斜杠\\ 换行\n 制表\t 控制\x01 表情😀"), Json(std::string("bad \xff byte")),
      Json{{"b", 1}, {"a", {{"y", "是"}, {"x", Json::array({1, 2.5, nullptr, true})}}}},
      Json::array({"一", Json::object(), Json::array()}), Json(42)};
  for (const Json& v : values)
    EXPECT_EQ(_stableReference(QStringLiteral("s"), v), fnv(_stableJson(v).toUtf8())) << v.dump();
}

// A text is hashed from its UTF-8 without being written out as JSON: the same reference as the
// JSON string's, for every byte that JSON escapes or keeps; and escaped twice, the same hash as
// the JSON text of that string held in another string.
TEST(ContextBudgetReference, ATextHashesAsItsJsonStringEscapedOnceOrTwice) {
  const QString controls = [] {
    QString all;
    for (char16_t c = 0; c < 0x20; ++c) all += QChar(c);
    return all;
  }();
  // Besides the escapes these hold lone surrogates, which have no UTF-8 form, and 70,000 quotes, a
  // long text in which nearly every character grows when escaped.
  const QList<QString> texts = {
      QString(),
      QStringLiteral("图层"),
      QStringLiteral("引号\" 反斜杠\\ 斜杠/ 删除\x7f 表情") + QString::fromUtf8("😀"),
      controls + QStringLiteral("结束"),
      QStringLiteral("孤立") + QChar(0xD800) + QStringLiteral("代理") + QChar(0xDC00),
      QString(70'000, QChar(u'"')) + QStringLiteral("\n\\\t"),
  };
  // Dumping twice puts three characters before the content and three after it: the outer quote and
  // the escaped inner quote. An empty text dumps to six characters the second time, which leaves
  // an empty string.
  const auto escapedTwice = [](const std::string& utf8) {
    const std::string once = Json(utf8).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string twice = Json(once).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The inside of the outer string, without the escaped quotes of the inner one.
    return twice.substr(3, twice.size() - 6);
  };
  for (const QString& text : texts) {
    const std::string utf8 = toStd(text);
    EXPECT_EQ(_stableReference(QStringLiteral("s"), text),
              _stableReference(QStringLiteral("s"), Json(utf8)))
        << utf8.substr(0, 40);
    // Both hashes start fresh and take in the content without surrounding quotes, so equal values
    // mean that the direct path feeds the same bytes as the text dumped twice.
    ReferenceHash fast, plain;
    _addJsonStringContent(fast, utf8.data(), utf8.size(), true);
    const std::string expected = escapedTwice(utf8);
    plain.add(expected.data(), expected.size());
    EXPECT_EQ(fast.value, plain.value) << utf8.substr(0, 40);
  }
}

TEST(ContextBudgetReference, KeyOrderDoesNotChangeTheReference) {
  Json a = Json::parse(R"({"b":1,"a":{"y":[1,{"q":2,"p":3}],"x":"文"}})");
  Json b = Json::parse(R"({"a":{"x":"文","y":[1,{"p":3,"q":2}]},"b":1})");
  EXPECT_EQ(_stableJson(a), _stableJson(b));
  // Sorting reaches into objects inside lists, while the list itself keeps its order: 1 stays
  // before the object with p and q.
  EXPECT_EQ(_stableJson(a), QStringLiteral(R"({"a":{"x":"文","y":[1,{"p":3,"q":2}]},"b":1})"));
  EXPECT_EQ(_stableReference(QStringLiteral("map-layers"), a),
            _stableReference(QStringLiteral("map-layers"), b));
  // The section names the cut; the digits name the value alone.
  EXPECT_EQ(_stableReference(QStringLiteral("selection"), a).right(8),
            _stableReference(QStringLiteral("map-layers"), a).right(8));
}

TEST(ContextBudgetReference, KeysSortByUtf16CodeUnits) {
  // U+1F600 is a surrogate pair (0xD83D …), which sorts before U+FF01 in UTF-16 but after it in
  // UTF-8 byte order.
  Json j = Json::object();
  // Inserted first, and first in UTF-8 as well, since 0xEF is below 0xF0. Neither insertion order
  // nor byte order gives the expected text.
  j["\xEF\xBC\x81"] = 1;      // U+FF01
  j["\xF0\x9F\x98\x80"] = 2;  // U+1F600
  j["a"] = 3;
  EXPECT_EQ(_stableJson(j), QStringLiteral("{\"a\":3,\"\U0001F600\":2,\"\uFF01\":1}"));
}

TEST(ContextBudgetReference, EncodedLengthCountsUtf16OfTheCanonicalJson) {
  // An empty list costs nothing, although its JSON has two characters; an empty object below does
  // cost 2.
  EXPECT_EQ(_encodedLength(Json::array()), 0);
  EXPECT_EQ(_encodedLength(Json::array({1, 22})), 6);  // [1,22]
  EXPECT_EQ(_encodedLength(Json("图层")), 4);          // "图层"
  EXPECT_EQ(_encodedLength(Json::object()), 2);
}

TEST(ContextBudgetApply, TextOfExactlyTheBudgetStaysWhole) {
  const QString text(50, u'字');
  // The limit is inclusive, and it counts characters: 50 of these take 150 bytes in UTF-8.
  const AgentContextWindow w = AgentContextBudget{50}.apply({.systemPrompt = text});
  EXPECT_EQ(w.systemPrompt, text);
  EXPECT_FALSE(w.systemPromptTruncation);

  const AgentContextWindow cut = AgentContextBudget{49}.apply({.systemPrompt = text});
  EXPECT_EQ(cut.systemPrompt, QString(49, u'字'));
  ASSERT_TRUE(cut.systemPromptTruncation);
  EXPECT_EQ(cut.systemPromptTruncation->totalCount, 50);
  EXPECT_EQ(cut.systemPromptTruncation->includedCount, 49);
  // The reference is taken from the whole text, not from the 49 characters kept.
  EXPECT_EQ(cut.systemPromptTruncation->reference,
            _stableReference(QStringLiteral("system-prompt"), text));
}

TEST(ContextBudgetApply, LayersStopAtTheItemLimit) {
  const QList<Json> layers = layerEntries(13);
  // The budget is far larger than 13 short entries need, so the loss of the last one comes from
  // the item limit of 12.
  const AgentContextWindow w = AgentContextBudget{20000}.apply({.mapLayers = layers});
  ASSERT_EQ(w.mapLayers.items.size(), 12);
  EXPECT_EQ(w.mapLayers.items.front(), layers.front());
  EXPECT_EQ(w.mapLayers.items.back(), layers[11]);
  ASSERT_TRUE(w.mapLayers.truncation);
  EXPECT_EQ(w.mapLayers.truncation->totalCount, 13);
  EXPECT_EQ(w.mapLayers.truncation->includedCount, 12);
  // The reference covers all 13 entries as one array, including the 12 that were kept.
  Json whole = Json::array();
  for (const Json& l : layers) whole.push_back(l);
  EXPECT_EQ(w.mapLayers.truncation->reference,
            _stableReference(QStringLiteral("map-layers"), whole));

  // The same entries with their keys in another order name the same whole.
  QList<Json> reordered;
  for (const Json& l : layers) {
    Json r = Json::object();
    r["featureCount"] = l["featureCount"];
    r["name"] = l["name"];
    r["id"] = l["id"];
    reordered.append(r);
  }
  const AgentContextWindow w2 = AgentContextBudget{20000}.apply({.mapLayers = reordered});
  ASSERT_TRUE(w2.mapLayers.truncation);
  EXPECT_EQ(w2.mapLayers.truncation->reference, w.mapLayers.truncation->reference);
  EXPECT_TRUE(isReference(w.mapLayers.truncation->reference, QStringLiteral("map-layers")));
}

TEST(ContextBudgetApply, AnEntryLargerThanTheRestKeepsNothing) {
  Json big = Json::object();
  big["name"] = std::string(300, 'x');
  // The text leaves 200 characters, while the entry takes 313 as a list: 300 for the name and 13
  // for key, quotes and brackets. Entries are kept whole or not at all.
  const AgentContextWindow w =
      AgentContextBudget{400}.apply({.systemPrompt = QString(200, u'a'), .mapLayers = {big}});
  EXPECT_TRUE(w.mapLayers.items.isEmpty());
  ASSERT_TRUE(w.mapLayers.truncation);
  EXPECT_EQ(w.mapLayers.truncation->totalCount, 1);
  EXPECT_EQ(w.mapLayers.truncation->includedCount, 0);
}

TEST(ContextBudgetApply, ListsShareWhatTheTextLeaves) {
  // [0,1,…] grows by 2 characters per one-digit index: "[0]" is 3, "[0,1]" is 5, …
  QList<Json> selection;
  for (int i = 0; i < 10; ++i) selection.append(Json(i));
  const QList<Json> layers = layerEntries(1);
  // A list is charged for its encoded length with brackets, so the cases can be set to the exact
  // character.
  const int layerChars = _encodedLength(Json::array({layers[0]}));

  struct Case {
    int maxChars;
    int textChars;
    int layersKept;
    int selectionKept;
  } cases[] = {
      {100 + layerChars + 7, 100, 1, 3},  // "[0,1,2]" is 7
      {100 + layerChars + 6, 100, 1, 2},
      {100 + layerChars - 1, 100, 0, 10},  // the layer does not fit; the indices all do
      {100, 100, 0, 0},                    // nothing left after the text
  };
  // With 7 characters left after the layer the selection keeps [0,1,2]; with 6 it falls back to
  // [0,1], which needs 5. A layer that does not fit costs nothing: its 42 characters go to the
  // selection, whose ten indices need 21.
  for (const Case& c : cases) {
    const AgentContextWindow w = AgentContextBudget{c.maxChars}.apply(
        {.systemPrompt = QString(c.textChars, u'p'), .mapLayers = layers, .selection = selection});
    EXPECT_EQ(w.mapLayers.items.size(), c.layersKept) << c.maxChars;
    EXPECT_EQ(w.selection.items.size(), c.selectionKept) << c.maxChars;
    // A truncation is reported exactly when something was left out, so its absence means the list
    // is complete.
    EXPECT_EQ(bool(w.selection.truncation), c.selectionKept < 10) << c.maxChars;
    if (w.selection.truncation) {
      EXPECT_EQ(w.selection.truncation->includedCount, c.selectionKept);
      EXPECT_TRUE(isReference(w.selection.truncation->reference, QStringLiteral("selection")));
    }
  }
}

TEST(ContextBudgetApply, ImageRefsStopAtTheirLimitAndEmptyListsReportNothing) {
  const QStringList refs = {"image://a/0", "image://a/1", "image://a/2"};
  // The three short references fit easily into 1000 characters; the limit of 2 does the cutting.
  const AgentContextWindow w =
      AgentContextBudget{.maxChars = 1000, .maxImageRefs = 2}.apply({.imageRefs = refs});
  EXPECT_EQ(w.imageRefs.items, QList<QString>({"image://a/0", "image://a/1"}));
  ASSERT_TRUE(w.imageRefs.truncation);
  EXPECT_EQ(w.imageRefs.truncation->totalCount, 3);
  EXPECT_TRUE(isReference(w.imageRefs.truncation->reference, QStringLiteral("image-refs")));

  // Even a budget of 0 reports no truncation here, because nothing was there to be cut.
  const AgentContextWindow none = AgentContextBudget{0}.apply({});
  EXPECT_FALSE(none.systemPromptTruncation);
  EXPECT_FALSE(none.mapLayers.truncation);
  EXPECT_FALSE(none.selection.truncation);
  EXPECT_FALSE(none.imageRefs.truncation);
}
