/*
 * Tests the dictionary store from column name to entry: a field name resolves to a dictionary
 * without loading anything, and code lookups, searches and lists then return futures over the
 * decoded bundle. Most tests run on a small bundle whose odd entries provoke the edge cases, and
 * they read the store's count of dictionary requests to tell a cached answer from a fresh one. The
 * warm-up tests swap in their own decoder to see on which thread and how often it runs. The last
 * tests hold the built-in data against the notes and codes of the catalogue.
 */
#include "features/attributes/forestry_dict_store.h"

#include "forestry_dict_test_bundle.h"
#include "support/wait.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// result() rethrows an exception stored in the future, so a lookup that fails here ends the test.
// Where a failure is expected, use failureOf() instead.
template <typename T>
T await(const QFuture<T>& f) {
  settle(f);
  return f.result();
}

std::optional<DictEntry> code(ForestryDictStore& store, const char* key, const QString& c) {
  return await(store.lookupCode(QString::fromUtf8(key), c));
}

// waitForFinished() rethrows the stored exception, whose text is returned; an empty string means
// that the future succeeded.
QString failureOf(QFuture<void> f) {
  settle(f);
  try {
    f.waitForFinished();
  } catch (...) {
    return errorText(std::current_exception());
  }
  return {};
}

// The conversion to QFuture<void> drops the result but keeps the exception. For a QFuture<void>
// argument the plain overload above is preferred, so this call does not recurse.
template <typename T>
QString failureOf(const QFuture<T>& f) {
  return failureOf(QFuture<void>(f));
}

TEST(ForestryDictCodes, LeadingZerosAndBlanksFindTheSameEntryBothWays) {
  SmallDictStore store;
  struct Case {
    const char* dict;
    QString asked;
    QString found;  // the dictionary's spelling; empty: nothing
  };
  // Codes are trimmed, and leading zeros are ignored when the exact spelling is absent: "00111"
  // and the stored "0111" both reduce to "111". The returned entry keeps the dictionary's own
  // spelling, so asking forest-type for "0111" gives "111". A code of zeros only, such as "000",
  // reduces to "0" and not to an empty string.
  const QList<Case> cases = {
      {"land-type", "0111", "0111"},   {"land-type", "111", "0111"},
      {"land-type", " 0111 ", "0111"}, {"land-type", "00111", "0111"},
      {"land-type", "210", "0210"},    {"forest-type", "0111", "111"},
      {"forest-type", "111", "111"},   {"forest-type", "112", "112"},
      {"slope", "000", "0"},           {"slope", "0", "0"},
      {"slope", " 01", "1"},           {"land-type", "9999", ""},
  };
  for (const Case& c : cases) {
    const std::optional<DictEntry> e = code(store, c.dict, c.asked);
    if (c.found.isEmpty()) {
      EXPECT_FALSE(e) << c.dict << " " << c.asked.toStdString();
    } else {
      ASSERT_TRUE(e) << c.dict << " " << c.asked.toStdString();
      EXPECT_EQ(e->code, c.found) << c.asked.toStdString();
    }
  }
}

TEST(ForestryDictCodes, DuplicatesGiveTheLaterExactAndTheFirstNormalisedEntry) {
  SmallDictStore store;
  // The dictionary holds "1" twice, and for an exact match the later entry wins.
  EXPECT_EQ(code(store, "ownership", "1")->name, QStringLiteral("国有（二）"));
  // "01" also reduces to "1", but an exact spelling is tried before the normalised one and finds
  // its own entry.
  EXPECT_EQ(code(store, "ownership", "01")->name, QStringLiteral("零一"));
  // "0001" is none of the spellings: the normalised "1" belongs first to 国有（一）.
  EXPECT_EQ(code(store, "ownership", "0001")->name, QStringLiteral("国有（一）"));
}

TEST(ForestryDictCodes, AMissIsCachedAndAnUnknownKeyFailsEveryTime) {
  SmallDictStore store;
  EXPECT_FALSE(code(store, "land-type", "9999"));
  // The count is taken after the first miss, so an unchanged value shows that the second miss was
  // answered without asking for the dictionary.
  const int asked = store._ensureCount();
  EXPECT_FALSE(code(store, "land-type", "9999"));
  EXPECT_EQ(store._ensureCount(), asked);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(failureOf(store.lookupCode(QStringLiteral("no-such"), QStringLiteral("1"))),
              QStringLiteral("未知字典：no-such"));
  }
  EXPECT_EQ(failureOf(store.search(QStringLiteral("x"), QStringLiteral("a"), 5)),
            QStringLiteral("未知字典：x"));
  EXPECT_EQ(failureOf(store.list(QStringLiteral("x"), 5)), QStringLiteral("未知字典：x"));
  EXPECT_EQ(failureOf(store.count(QStringLiteral("x"))), QStringLiteral("未知字典：x"));
}

TEST(ForestryDictCodes, ACodeLeavesTheCacheAfter512OtherLookupsUnlessAskedAgain) {
  SmallDictStore store;
  // The small species list has codes from 230000 to 230039, so these lookups all miss. Misses take
  // up cache places just as hits do.
  const auto others = [&](int from, int n) {
    for (int i = from; i < from + n; ++i) code(store, "tree-species", QString::number(900000 + i));
  };
  code(store, "land-type", "0111");
  // One land-type code and 511 misses fill the cache of 512 exactly, so nothing has been evicted
  // yet.
  others(0, 511);
  int before = store._ensureCount();
  code(store, "land-type", "0111");  // still cached, and now the most recent
  EXPECT_EQ(store._ensureCount(), before);
  // Continues at 900511 so that each code is new. A repeated code would be a hit and push nothing
  // out.
  others(511, 512);
  before = store._ensureCount();
  code(store, "land-type", "0111");  // 512 others since: evicted
  // The one extra request shows that the entry had to be looked up again.
  EXPECT_EQ(store._ensureCount(), before + 1);
}

TEST(ForestryDictLru, GetRefreshesPutEvictsTheLeastRecent) {
  _LruCache<int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  // Reading counts as use. Without this get, "a" would be the oldest and the next put would evict
  // it instead of "b".
  EXPECT_EQ(cache.get("a"), 1);  // b is now the least recent
  cache.put("c", 3);
  EXPECT_FALSE(cache.containsKey("b"));
  EXPECT_TRUE(cache.containsKey("a"));
  // The cache is full with "a" and "c", yet writing an existing key needs no new place, so the
  // size stays 2.
  cache.put("a", 4);  // replaces, no eviction
  EXPECT_EQ(cache.size(), 2);
  EXPECT_EQ(cache.get("a"), 4);
  EXPECT_FALSE(cache.get("b"));
}

TEST(ForestryDictResolve, KeysExactlyColumnsInAnyCase) {
  SmallDictStore store;
  // Dictionary keys match only in their exact spelling, so "LAND-TYPE" finds nothing, while column
  // names ignore case. An empty expected key stands for no match.
  const QList<QPair<QString, QString>> cases = {
      {"qsxz", "ownership"},      {"QSXZ", "ownership"},
      {"land-type", "land-type"}, {"LAND-TYPE", ""},
      {"di_lei", "land-type"},    {"Xz_Di_Lei", "land-type"},
      {"SHENG", "region-yunnan"}, {"", ""},
      {"land type", ""},
  };
  for (const auto& [asked, key] : cases) {
    const std::optional<DictMeta> m = store.resolve(asked);
    EXPECT_EQ(m ? m->key : QString(), key) << asked.toStdString();
  }
  EXPECT_EQ(store._ensureCount(), 0);  // resolving never loads the bundle
}

TEST(ForestryDictTree, PathsNamesNotesAndSkippedElements) {
  SmallDictStore store;
  // The tree is flattened with each parent ahead of its children. The limit of 100 is well above
  // the seven entries, so nothing is cut off. The element that is a plain string is skipped.
  const QList<DictEntry> all = await(store.list(QStringLiteral("land-type"), 100));
  QStringList codes;
  for (const DictEntry& e : all) codes << (e.code.isEmpty() ? e.name : e.code);
  // The element without code and name is not listed; its child is, under an empty name.
  EXPECT_EQ(codes, (QStringList{"林地", "0110", "0111", "0113", "0120", "0210", "0901"}));
  EXPECT_EQ(
      all[2].toJson(),
      (Json{{"code", "0111"}, {"name", "乔木林地"}, {"note", "乔木"}, {"path", "林地 / 有林地"}}));
  EXPECT_FALSE(all[3].note);  // an empty note is absent
  EXPECT_EQ(all[3].toJson().dump(), R"({"code":"0113","name":"竹林地","path":"林地 / 有林地"})");
  // An empty code is still written out, whereas a missing note and the empty path of a root entry
  // are left out.
  EXPECT_EQ(all[0].toJson(), (Json{{"code", ""}, {"name", "林地"}}));
  // The parent without a name still takes its place in the path, so the depth is kept: one
  // element, which is empty.
  EXPECT_EQ(all[6].path, QStringList{QString()});
  // The bundle gives this code as the JSON number 112; the entry carries it as text, so it can be
  // looked up like the others.
  const DictEntry number = *code(store, "forest-type", "112");
  EXPECT_EQ(number.toJson(), (Json{{"code", "112"}, {"name", "水土保持林"}, {"group", "防护林"}}));
  // A member that is not an array, or is missing, is an empty dictionary.
  EXPECT_EQ(await(store.count(QStringLiteral("origin"))), 0);
  EXPECT_EQ(await(store.count(QStringLiteral("aspect"))), 0);
  EXPECT_EQ(await(store.count(QStringLiteral("land-type"))), 7);
}

TEST(ForestryDictCatalog, DigestAndMetaJson) {
  const QString digest = ForestryDictStore::catalogDigest();
  EXPECT_TRUE(digest.startsWith(
      QStringLiteral("land-type(地类)←DI_LEI/XZ_DI_LEI/Q_DI_LEI；forest-category(森林类别)←"
                     "SEN_LIN_LB；")));
  EXPECT_TRUE(digest.contains(QStringLiteral("；ownership(权属)←LD_QS/XZ_LD_QS/Q_LD_QS；")));
  // A dictionary without columns has no arrow and no column list in the digest.
  EXPECT_TRUE(digest.contains(QStringLiteral("；forest-layer(林层)；")));
  // 28 dictionaries joined by a separator give 27 separators, so there is none at the end.
  EXPECT_EQ(digest.count(u'；'), 27);

  const QList<DictMeta>& all = ForestryDictStore::catalog();
  ASSERT_EQ(all.size(), 28);
  EXPECT_EQ(all[0].toJson().dump(),
            R"({"key":"land-type","label":"地类","fields":["DI_LEI","XZ_DI_LEI","Q_DI_LEI"],)"
            R"("tree":true,"note":")" +
                all[0].note.toStdString() + R"("})");
  EXPECT_TRUE(all[0].note.startsWith(QStringLiteral("林地/非林地分类（共")));
  // A flat dictionary without columns leaves out "tree" and "fields" instead of writing false or
  // an empty array.
  EXPECT_EQ(all[16].toJson(), (Json{{"key", "community-structure"},
                                    {"label", "群落结构"},
                                    {"note", "完整/复杂/简单结构（共3条）"}}));
  // Columns resolve without regard to case, so a lower-cased name may belong to one dictionary
  // only; otherwise resolve() would be ambiguous. Names are added after the whole dictionary is
  // checked, so only clashes between dictionaries count.
  QSet<QString> columns;
  for (const DictMeta& m : all) {
    EXPECT_EQ(m.file, QStringLiteral("dict-") + m.key + QStringLiteral(".json"));
    for (const QString& f : m.fields)
      EXPECT_FALSE(columns.contains(f.toLower())) << f.toStdString();
    for (const QString& f : m.fields) columns.insert(f.toLower());
  }
}

TEST(ForestryDictSearch, NamesContainCodesStartInOrderUpToTheLimit) {
  SmallDictStore store;
  const auto codesOf = [](const QList<DictEntry>& list) {
    QStringList out;
    for (const DictEntry& e : list) out << e.code;
    return out;
  };
  const QString species = QStringLiteral("tree-species");
  // A blank query finds nothing here, in contrast to one that would list everything.
  EXPECT_TRUE(await(store.search(species, QStringLiteral("  "), 5)).isEmpty());
  // All forty codes from 230000 to 230039 start with "2300"; the limit keeps the first five in
  // dictionary order.
  EXPECT_EQ(codesOf(await(store.search(species, QStringLiteral("2300"), 5))),
            (QStringList{"230000", "230001", "230002", "230003", "230004"}));
  // After trimming, "松3" is contained in 松3 and in 松30 to 松39, eleven names in all, below the
  // limit of 100.
  EXPECT_EQ(codesOf(await(store.search(species, QStringLiteral(" 松3 "), 100))),
            (QStringList{"230003", "230030", "230031", "230032", "230033", "230034", "230035",
                         "230036", "230037", "230038", "230039"}));
  // "0000" does occur inside 230000, but codes match only from their start.
  EXPECT_TRUE(await(store.search(species, QStringLiteral("0000"), 5)).isEmpty());  // no infix
  // Five names contain 林地; the limit stops after 林地, 有林地 and 乔木林地.
  EXPECT_EQ(codesOf(await(store.search(QStringLiteral("land-type"), QStringLiteral("林地"), 3))),
            (QStringList{"", "0110", "0111"}));
  // Cached: the same search asks for no dictionary.
  const int asked = store._ensureCount();
  await(store.search(species, QStringLiteral("2300"), 5));
  await(store.list(species, 5));
  await(store.list(species, 5));
  // The single extra request comes from the first list() call; the repeated search and the second
  // list() add none.
  EXPECT_EQ(store._ensureCount(), asked + 1);
  EXPECT_EQ(await(store.list(species, 5)).size(), 5);
  EXPECT_EQ(await(store.list(species, 500)).size(), 40);
}

TEST(ForestryDictFields, ExactThenCaseInsensitiveAndAtMostTwentyFound) {
  SmallDictStore store;
  const std::optional<Json> exact = await(store.lookupField(QStringLiteral("DI_LEI")));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->dump(), R"({"field":"DI_LEI","name":"地类","type":"C","length":4})");
  // The mapping has only "Po_Wei", so the exact try fails and the one ignoring case succeeds. The
  // answer names the field as the mapping spells it.
  const std::optional<Json> folded = await(store.lookupField(QStringLiteral("PO_WEI")));
  ASSERT_TRUE(folded);
  EXPECT_EQ((*folded)["field"], "Po_Wei");
  EXPECT_FALSE(await(store.lookupField(QStringLiteral("NOPE"))));
  // Asked twice so that a remembered miss also comes back as nothing.
  EXPECT_FALSE(await(store.lookupField(QStringLiteral("NOPE"))));

  // PO_DU and the 25 numbered PD_ fields carry 坡度 in their names, 26 matches cut to 20.
  EXPECT_EQ(await(store.searchField(QStringLiteral("坡度"))).size(), 20);
  // The query is trimmed and also compared with the field's own name, ignoring case.
  EXPECT_EQ(await(store.searchField(QStringLiteral(" po_w "))).size(), 1);
  EXPECT_TRUE(await(store.searchField(QStringLiteral(" "))).isEmpty());

  // A "fields" member that is an array counts as an empty mapping; lookups find nothing but do not
  // fail.
  SmallDictStore noMapping(Json{{"field-mapping.json", {{"fields", Json::array()}}}});
  EXPECT_FALSE(await(noMapping.lookupField(QStringLiteral("DI_LEI"))));
  EXPECT_TRUE(await(noMapping.searchField(QStringLiteral("地"))).isEmpty());
}

TEST(ForestryDictWarmUp, DecodesOnAWorkerAndPreloadsTheNineCommonDictionaries) {
  // Written by the decoder on a worker thread and read by the test, hence atomic.
  std::atomic<QThread*> decodedOn{nullptr};
  SmallDictStore store(smallDictBundle(), [&decodedOn](const QByteArray& text) {
    decodedOn = QThread::currentThread();
    return _decodeDictBundle(text);
  });
  const QFuture<void> run = store.warmUp();
  EXPECT_EQ(failureOf(run), QString());
  // Needed ahead of the next check, which a decoder that never ran would pass too, as null differs
  // from the current thread.
  EXPECT_NE(decodedOn.load(), nullptr);
  EXPECT_NE(decodedOn.load(), QThread::currentThread());
  // The small bundle has just six dictionary members, so those it lacks are loaded as empty
  // dictionaries and counted.
  EXPECT_EQ(store._loadedCount(), 9);
  // A finished warm-up is joined, not repeated.
  decodedOn = nullptr;
  EXPECT_EQ(failureOf(store.warmUp()), QString());
  // The pointer was reset before the second call, so null means that the decoder did not run
  // again.
  EXPECT_EQ(decodedOn.load(), nullptr);
  EXPECT_EQ(code(store, "land-type", "111")->name, QStringLiteral("乔木林地"));
}

TEST(ForestryDictWarmUp, AFailureIsSwallowedReachesJoinersAndALaterCallStartsAfresh) {
  // Starts without permits, so the decoder blocks until the test releases it and the second
  // warmUp() surely meets a pending run. It is declared before the store because the decoder holds
  // it by reference and must not outlive it.
  QSemaphore release;
  std::atomic<int> decodes{0};
  SmallDictStore store(smallDictBundle(), [&](const QByteArray&) -> Json {
    ++decodes;
    release.acquire();
    throw ForestryDictBundleError(QStringLiteral("坏的数据包"));
  });
  const QFuture<void> first = store.warmUp();
  const QFuture<void> joined = store.warmUp();  // pending: joins the same run
  release.release();
  // The call that started the run reports success although decoding failed; only the one that
  // joined it sees the error.
  EXPECT_EQ(failureOf(first), QString());
  EXPECT_EQ(failureOf(joined), QStringLiteral("坏的数据包"));
  EXPECT_EQ(decodes.load(), 1);

  // The permit is given in advance, so the next decode passes the semaphore at once.
  release.release();
  EXPECT_EQ(failureOf(store.warmUp()), QString());
  // A second decode shows that the failed run was not kept as a finished one.
  EXPECT_EQ(decodes.load(), 2);
  // A lookup that needs the bundle meets the failure itself.
  release.release();
  EXPECT_EQ(failureOf(store.lookupCode(QStringLiteral("slope"), QStringLiteral("1"))),
            QStringLiteral("坏的数据包"));
}

TEST(ForestryDictBuiltIn, EveryCatalogueNoteTellsWhatTheBundleHolds) {
  // Without arguments the store reads the built-in bundle.
  ForestryDictStore store;
  for (const DictMeta& m : ForestryDictStore::catalog()) {
    // The count goes into the note's text, as in "（共3条". The pattern has no closing bracket
    // because a note may go on after the number, as the region note does.
    const int n = await(store.count(m.key));
    if (n == 0) {
      EXPECT_TRUE(m.note.endsWith(QStringLiteral("（内置数据暂无条目）"))) << m.key.toStdString();
    } else {
      EXPECT_TRUE(m.note.contains(QStringLiteral("（共%1条").arg(n)))
          << m.key.toStdString() << " " << m.note.toStdString();
    }
  }
  // The region dictionary reaches the villages: province, prefecture, county, township, village.
  const std::optional<DictMeta> region = store.resolve(QStringLiteral("CUN"));
  ASSERT_TRUE(region);
  const int regions = await(store.count(region->key));
  EXPECT_GT(regions, 16000);
  EXPECT_EQ(region->note,
            QStringLiteral("省/市/县/乡/村树形编码（共%1条，请用搜索而非全量读取）").arg(regions));
  const std::optional<DictEntry> village = code(store, "region-yunnan", "530102001001");
  ASSERT_TRUE(village);
  // The path holds the ancestors without the entry itself: province, prefecture, county and
  // township.
  EXPECT_EQ(village->path.size(), 4);
  EXPECT_EQ(village->path.mid(0, 3), (QStringList{"云南省", "昆明市", "五华区"}));
  // Species groups named by the note are those the data has.
  const DictMeta species = *store.resolve(QStringLiteral("tree-species"));
  QStringList groups;
  // The limit is set high to get the whole list, since a group in entries beyond it would go
  // unchecked.
  for (const DictEntry& e : await(store.list(species.key, 100000)))
    if (e.group && !groups.contains(*e.group)) groups << *e.group;
  for (const QString& g : groups) EXPECT_TRUE(species.note.contains(g)) << g.toStdString();
}

TEST(ForestryDictBuiltIn, EveryDictionaryDecodesAndTheCommonCodesAnswer) {
  ForestryDictStore store;
  for (const DictMeta& m : ForestryDictStore::catalog()) {
    const QFuture<QList<DictEntry>> all = store.list(m.key, 100000);
    // Checked first because result() below would rethrow a failure and lose the name of the
    // dictionary.
    ASSERT_EQ(failureOf(all), QString()) << m.key.toStdString();
    // A code means one thing within its dictionary, whatever its leading zeros.
    QSet<QString> codes;
    for (const DictEntry& e : all.result()) {
      // Headings without a code cannot be looked up by code and may occur repeatedly.
      if (e.code.isEmpty()) continue;
      // Two codes with the same normalised form would make a lookup depend on their order, as in
      // the small bundle's ownership entries.
      EXPECT_FALSE(codes.contains(ForestryDictStore::_normCode(e.code)))
          << m.key.toStdString() << " " << e.code.toStdString();
      codes.insert(ForestryDictStore::_normCode(e.code));
    }
  }
  EXPECT_EQ(code(store, "slope", "03")->name, QStringLiteral("斜坡"));
  // value(1) gives an empty entry if fewer than two are found, so the comparison fails instead of
  // reading past the list.
  EXPECT_EQ(await(store.search(QStringLiteral("region-yunnan"), QStringLiteral("5301"), 3))
                .value(1)
                .toJson()["path"],
            "云南省 / 昆明市");
  const std::optional<DictMeta> land = store.resolve(QStringLiteral("DI_LEI"));
  ASSERT_TRUE(land);
  const std::optional<DictEntry> e = code(store, "land-type", "111");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, QStringLiteral("0111"));
  EXPECT_EQ(e->name, QStringLiteral("乔木林地"));
  const std::optional<Json> field = await(store.lookupField(QStringLiteral("di_lei")));
  ASSERT_TRUE(field);
  EXPECT_EQ((*field)["name"], "地类");
}

}  // namespace
