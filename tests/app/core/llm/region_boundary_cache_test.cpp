/*
 * Exercises a disk cache of region boundary texts: one file per key, named by the SHA-1 of the
 * key, beside a manifest.json that lists them. A write stores its text and prunes by number of
 * entries and by bytes; cachedKeys() lists the newest first, leaving out entries whose file is
 * gone. The tests look into the folder and plant manifests of their own, so they pin the format on
 * disk as well. Times come from a manual clock that is moved on between writes, which makes the
 * order of age certain.
 */
#include "core/llm/region_boundary_cache.h"
#include "core/app_clock.h"
#include "core/error.h"
#include "core/json.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace terrakit;

namespace {

// result() rethrows what the operation failed with, so a failure shows up in the test instead of
// passing for an empty value.
template <typename T>
T await(QFuture<T> f) {
  test::settle(f);
  return f.result();
}
void await(QFuture<void> f) {
  test::settle(f);
  f.waitForFinished();  // rethrows a failure
}

RegionTrace keyed(const QString& key) {
  RegionTrace r;
  r.boundaryCacheKey = key;
  return r;
}

class RegionBoundaryCacheTest : public ::testing::Test {
protected:
  // Two levels below the temporary root and not created here, so the first write has to make the
  // folders itself.
  QString dir() const { return root.filePath(QStringLiteral("cache/region-boundary-cache")); }
  std::unique_ptr<RegionBoundaryCache> makeCache(RegionBoundaryCache::Limits limits = {}) {
    return std::make_unique<RegionBoundaryCache>([this] { return dir(); }, limits, &clock);
  }
  // Writes one entry a second after the previous one.
  void write(RegionBoundaryCache& cache, const QString& key, const QByteArray& text) {
    clock.advance(1000);
    await(cache.write(keyed(key), QString::fromUtf8(text)));
  }
  bool hasFileFor(const QString& key) const {
    return QFile::exists(QDir(dir()).filePath(RegionBoundaryCache::fileNameFor(key)));
  }
  // Gives JSON null when there is no manifest, which lets a test tell "nothing was written" from
  // an empty list of entries.
  Json manifest() const {
    QFile f(QDir(dir()).filePath("manifest.json"));
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return Json::parse(f.readAll().toStdString());
  }
  void writeManifest(const Json& m) const {
    QDir().mkpath(dir());
    QFile f(QDir(dir()).filePath("manifest.json"));
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(m.dump()));
  }
  void putFile(const QString& path, const QByteArray& bytes) const {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir root;
  ManualClock clock;
};

TEST_F(RegionBoundaryCacheTest, KeysAndFileNames) {
  EXPECT_EQ(RegionBoundaryCache::cacheKeyFor(keyed("  svc-1 ")), "svc-1");
  EXPECT_EQ(
      RegionBoundaryCache::fileNameFor("svc-1"),
      QString::fromLatin1(QCryptographicHash::hash("svc-1", QCryptographicHash::Sha1).toHex()) +
          ".geojson");
  // Without a key from the service, the cache key is a JSON text made of the region's own fields.
  // Its wording and field order must stay as they are, because the file name is a hash of it: any
  // change would make files already cached impossible to find.
  RegionTrace plain;
  plain.name = QStringLiteral("余杭区");
  plain.code = QStringLiteral("330110");
  EXPECT_EQ(
      RegionBoundaryCache::cacheKeyFor(plain),
      QStringLiteral(
          R"({"v":1,"kind":"region-boundary","name":"余杭区","level":"","code":"330110","path":"","simplify":""})"));
  // A key of blanks counts as no key. The simplification is part of the built key, as a number
  // here and as "" when absent, so one region at two levels of detail takes two files.
  RegionTrace simplified = plain;
  simplified.boundarySimplify = 0.001;
  simplified.boundaryCacheKey = QStringLiteral("   ");
  EXPECT_EQ(
      RegionBoundaryCache::cacheKeyFor(simplified),
      QStringLiteral(
          R"({"v":1,"kind":"region-boundary","name":"余杭区","level":"","code":"330110","path":"","simplify":0.001})"));

  auto cache = makeCache();
  // Written with blanks around the key and found without them, because both ways go through the
  // trimmed key.
  write(*cache, " svc-1 ", R"({"type":"FeatureCollection"})");
  EXPECT_TRUE(hasFileFor("svc-1"));
  EXPECT_EQ(await(cache->read(keyed("svc-1"))), QStringLiteral(R"({"type":"FeatureCollection"})"));
  EXPECT_EQ(await(cache->read(keyed("never"))), std::nullopt);
  const Json m = manifest();
  EXPECT_EQ(m["version"], 1);
  ASSERT_EQ(m["entries"].size(), 1u);
  EXPECT_EQ(m["entries"][0]["key"], "svc-1");
  EXPECT_EQ(m["entries"][0]["bytes"], 28);
  // The helper moved the clock on by one second before writing, so the clock itself began at
  // 22:13:20.
  EXPECT_EQ(m["entries"][0]["updatedAt"], "2023-11-14T22:13:21.000Z");
}

TEST_F(RegionBoundaryCacheTest, BlankTextChangesNothingAndAnEmptyCacheHasNoKeys) {
  auto cache = makeCache();
  EXPECT_TRUE(await(cache->cachedKeys()).isEmpty());
  await(cache->write(keyed("k"), QStringLiteral(" \n ")));
  EXPECT_FALSE(hasFileFor("k"));
  EXPECT_TRUE(manifest().is_null());
}

TEST_F(RegionBoundaryCacheTest, TheEntryLimitDropsTheOldest) {
  // The limits are the number of entries, then bytes. Six texts of two bytes come nowhere near 1
  // MiB, so only the count can drop one.
  auto cache = makeCache({5, 1 << 20});
  for (int i = 0; i < 6; ++i) write(*cache, QStringLiteral("k%1").arg(i), "{}");
  EXPECT_EQ(await(cache->cachedKeys()), (QStringList{"k5", "k4", "k3", "k2", "k1"}));
  EXPECT_FALSE(hasFileFor("k0"));
  EXPECT_EQ(manifest()["entries"].size(), 5u);
}

TEST_F(RegionBoundaryCacheTest, FiveHundredThirteenWritesKeepFiveHundredTwelve) {
  // Uses the default limits, which pins 512 as the default number of entries.
  auto cache = makeCache();
  for (int i = 0; i < 513; ++i) write(*cache, QStringLiteral("k%1").arg(i), "{}");
  const QStringList keys = await(cache->cachedKeys());
  ASSERT_EQ(keys.size(), 512);
  EXPECT_EQ(keys.first(), "k512");
  EXPECT_FALSE(hasFileFor("k0"));
  EXPECT_TRUE(hasFileFor("k1"));
}

TEST_F(RegionBoundaryCacheTest, TheByteLimitSkipsTooLargeEntriesButKeepsSmallerOlderOnes) {
  // KiB stand for MiB. Entries of 30, 60 and 150 are cached (newest last) by a roomier cache.
  {
    auto roomy = makeCache({512, 300 * 1024});
    write(*roomy, "old30", QByteArray(30 * 1024, 'a'));
    write(*roomy, "mid60", QByteArray(60 * 1024, 'b'));
    write(*roomy, "new150", QByteArray(150 * 1024, 'c'));
  }
  // With 200 of room, a new 10 keeps the 150, drops the 60 and still keeps the older 30.
  auto cache = makeCache({512, 200 * 1024});
  write(*cache, "n10", QByteArray(10 * 1024, 'd'));
  // Counted from the newest: 10 and 150 make 160, the 60 would make 220 and is dropped, and the 30
  // makes 190 and fits. Pruning therefore goes on past an entry that does not fit instead of
  // stopping there.
  EXPECT_EQ(await(cache->cachedKeys()), (QStringList{"n10", "new150", "old30"}));
  EXPECT_FALSE(hasFileFor("mid60"));
  EXPECT_TRUE(hasFileFor("old30"));
  // One text larger than the whole room is written and dropped at once.
  write(*cache, "huge", QByteArray(201 * 1024, 'e'));
  EXPECT_FALSE(hasFileFor("huge"));
  // The 201 was the newest entry, but as it did not fit it took no room from the others, and all
  // three stay.
  EXPECT_EQ(await(cache->cachedKeys()), (QStringList{"n10", "new150", "old30"}));
}

TEST_F(RegionBoundaryCacheTest, DamagedManifestsReadAsEmptyOrSkipTheirBadEntries) {
  auto cache = makeCache();
  write(*cache, "a", "{}");
  write(*cache, "b", "{}");
  // The files of a and b stay on disk throughout, so a key missing from the lists below is missing
  // because of the manifest alone.
  const QString fileA = RegionBoundaryCache::fileNameFor("a");
  const QString fileB = RegionBoundaryCache::fileNameFor("b");
  // A number under "key": the whole manifest is empty.
  writeManifest({{"version", 1},
                 {"entries", Json::array({{{"key", "a"}, {"file", toStd(fileA)}},
                                          {{"key", 5}, {"file", toStd(fileB)}}})}});
  EXPECT_TRUE(await(cache->cachedKeys()).isEmpty());
  // An empty "file" or a missing file skips only that entry; bad times sort as oldest.
  writeManifest(
      {{"version", 1},
       {"entries",
        Json::array({{{"key", "a"}, {"file", toStd(fileA)}, {"updatedAt", "soon"}},
                     {{"key", "b"}, {"file", ""}},
                     {{"key", "c"}, {"file", toStd(RegionBoundaryCache::fileNameFor("c"))}},
                     {{"key", "b"},
                      {"file", toStd(fileB)},
                      {"updatedAt", "2024-01-01T00:00:00.123456Z"}}})}});
  // "soon" is no time, so a comes after b. Of the two entries for b, the one with an empty file
  // name is skipped and the other counts; its fraction of six digits is accepted.
  EXPECT_EQ(await(cache->cachedKeys()), (QStringList{"b", "a"}));
  for (const char* text : {"{not json", "[]", R"({"entries": {}})"}) {
    QDir().mkpath(dir());
    QFile f(QDir(dir()).filePath("manifest.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closed by hand, as f lives to the end of the loop body and the text has to be on disk before
    // the cache reads it.
    f.close();
    EXPECT_TRUE(await(cache->cachedKeys()).isEmpty()) << text;
  }
}

TEST_F(RegionBoundaryCacheTest, PruningDeletesOnlyCacheFilesInsideTheFolder) {
  // With room for a single entry, the two writes below have to push out both planted entries and
  // then a.
  auto cache = makeCache({1, 1 << 20});
  // Files a manifest must never reach: outside the folder, or not of the cache's own names.
  const QString outside = root.filePath("cache/x");
  const QString foreign = QDir(dir()).filePath("notes.geojson");
  QDir().mkpath(dir());
  putFile(outside, "keep");
  putFile(foreign, "keep");
  writeManifest({{"version", 1},
                 {"entries", Json::array({{{"key", "evil"}, {"file", "../x"}, {"bytes", 1}},
                                          {{"key", "evil2"}, {"file", "notes.geojson"}}})}});
  write(*cache, "a", "{}");
  write(*cache, "b", "{}");
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_FALSE(hasFileFor("a"));
  // The planted entries are gone from the list even though the files they named were left alone.
  EXPECT_EQ(await(cache->cachedKeys()), QStringList{"b"});

  // A cache file that no entry lists (an interrupted write) is pruned too.
  const QString orphan = QDir(dir()).filePath(RegionBoundaryCache::fileNameFor("orphan"));
  putFile(orphan, "{}");
  write(*cache, "c", "{}");
  EXPECT_FALSE(QFile::exists(orphan));
  EXPECT_TRUE(hasFileFor("c"));
}

TEST_F(RegionBoundaryCacheTest, OverlappingWritesAreAllListed) {
  auto cache = makeCache();
  QList<QFuture<void>> writes;
  for (int i = 0; i < 8; ++i) {
    clock.advance(1);
    // Started without waiting for the one before. Each write has to add its entry to what the
    // others put in the manifest; working from an older copy, a later one would wipe out their
    // entries.
    writes.append(cache->write(keyed(QStringLiteral("k%1").arg(i)), QStringLiteral("{}")));
  }
  for (auto& w : writes) await(w);
  EXPECT_EQ(await(cache->cachedKeys()),
            (QStringList{"k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0"}));
}

TEST_F(RegionBoundaryCacheTest, NoDirectoryFailsTheOperations) {
  RegionBoundaryCache cache([] { return QString(); });
  // An empty path makes the cache fail instead of passing for an empty one. The calls themselves
  // do not throw: the error is kept in the future and comes out of result() or waitForFinished().
  QFuture<QStringList> keys = cache.cachedKeys();
  test::settle(keys);
  EXPECT_THROW(keys.result(), Error);
  QFuture<void> written = cache.write(keyed("k"), QStringLiteral("{}"));
  test::settle(written);
  EXPECT_THROW(written.waitForFinished(), Error);
}

}  // namespace
