// The tile disk cache: folder keys, tile files, links, and the size sweep.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/basemaps/tile_disk_cache.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

template <typename T>
T await(QFuture<T> f) {
  f.waitForFinished();
  return f.result();
}

TEST(TileDiskCacheTest, OneFolderPerTemplateAndOneFilePerTileUnderTheUnflippedRow) {
  test::TempDir support;
  const QString a = QStringLiteral("https://t/{z}/{x}/{y}?tk=1");
  EXPECT_EQ(TileDiskCache::_sanitize(a).size(), 16);
  EXPECT_EQ(TileDiskCache(a).key(), TileDiskCache(a).key());
  EXPECT_NE(TileDiskCache(a).key(),
            TileDiskCache(QStringLiteral("https://t/{z}/{x}/{y}?tk=2")).key());

  TileDiskCache cache(a, support.path());
  TileDiskCache again(a, support.path());
  const QString folder = await(cache._ensureDir()).value();
  EXPECT_EQ(folder, await(again._ensureDir()).value());
  EXPECT_EQ(folder, support.path() + QStringLiteral("/tile_cache/") + TileDiskCache::_sanitize(a));

  EXPECT_FALSE(await(cache.read(3, 6, 2)));  // never written
  cache.evict(3, 6, 2).waitForFinished();    // a missing file is fine

  // Level 3, column 6, row 2 (row 5 in a TMS service's URL) is stored as 3/6_2.bin.
  EXPECT_EQ(TileDiskCache::tileRelativePath(3, 6, 2), QStringLiteral("3/6_2.bin"));
  cache.write(3, 6, 2, "tile bytes").waitForFinished();
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/3/6_2.bin")));
  EXPECT_EQ(await(again.read(3, 6, 2)).value(), QByteArray("tile bytes"));
  cache.write(3, 6, 2, "newer").waitForFinished();
  EXPECT_EQ(await(cache.read(3, 6, 2)).value(), QByteArray("newer"));
  // Written through a temporary file and renamed: nothing else is left in the level folder.
  EXPECT_EQ(QDir(folder + QStringLiteral("/3")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"6_2.bin"});

  cache.evict(3, 6, 2).waitForFinished();
  EXPECT_FALSE(await(cache.read(3, 6, 2)));
}

TEST(TileDiskCacheTest, WithoutASupportFolderNothingIsReadOrWritten) {
  TileDiskCache cache(QStringLiteral("https://t/{z}/{x}/{y}"), QString());
  EXPECT_FALSE(await(cache._ensureDir()));
  cache.write(1, 0, 0, "x").waitForFinished();
  EXPECT_FALSE(await(cache.read(1, 0, 0)));
}

TEST(TileDiskCacheTest, LinksAreNeverFollowed) {
  test::TempDir support, outside;
  TileDiskCache cache(QStringLiteral("https://t/{z}/{x}/{y}"), support.path());
  const QString folder = await(cache._ensureDir()).value();
  const QString secret = outside.write(QStringLiteral("secret.png"), "outside bytes");
  QDir().mkpath(folder + QStringLiteral("/2"));
  ASSERT_TRUE(QFile::link(secret, folder + QStringLiteral("/2/1_1.bin")));
  EXPECT_FALSE(await(cache.read(2, 1, 1)));

  // Writing replaces the link itself; the file it pointed to is untouched.
  cache.write(2, 1, 1, "tile").waitForFinished();
  EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/2/1_1.bin")).isSymLink());
  EXPECT_EQ(await(cache.read(2, 1, 1)).value(), QByteArray("tile"));
  QFile f(secret);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("outside bytes"));

  // A level folder that is a link is not used at all.
  ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/5")));
  outside.write(QStringLiteral("0_0.bin"), "x");
  EXPECT_FALSE(await(cache.read(5, 0, 0)));
  cache.evict(5, 0, 0).waitForFinished();
  EXPECT_TRUE(QFileInfo::exists(outside.file(QStringLiteral("0_0.bin"))));
}

// `count` sparse files of 1 MiB in `folder`/<level>, the i-th modified at second 1000 + i.
void fillMiBFiles(const QString& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const QString level = folder + QLatin1Char('/') + QString::number(i % 3);
    QDir().mkpath(level);
    const QByteArray path = QFile::encodeName(level + QStringLiteral("/%1_0.bin").arg(i));
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMiB), 0);
    const timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
}

QStringList remaining(const QString& folder, qint64* total) {
  QStringList names;
  *total = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    names << it.fileName();
    *total += it.fileInfo().size();
  }
  return names;
}

TEST(TileDiskCacheTest, SweepKeepsAFolderOfAtMost256MiBAndCutsLargerOnesTo192OldestFirst) {
  test::TempDir atLimit, over;
  fillMiBFiles(atLimit.path(), 256);
  TileDiskCache::sweepNow(atLimit.path());
  qint64 total = 0;
  EXPECT_EQ(remaining(atLimit.path(), &total).size(), 256);
  EXPECT_EQ(total, 256 * kMiB);

  fillMiBFiles(over.path(), 300);
  TileDiskCache::_sweep(over.path()).waitForFinished();
  const QStringList left = remaining(over.path(), &total);
  EXPECT_EQ(total, 192 * kMiB);
  EXPECT_FALSE(left.contains(QStringLiteral("107_0.bin")));  // the 108 oldest went
  EXPECT_TRUE(left.contains(QStringLiteral("108_0.bin")));
  EXPECT_TRUE(left.contains(QStringLiteral("299_0.bin")));
}

// Every write keeps the folder within 256 MiB, cutting it to 192 MiB (oldest first) when the
// tile would not fit; a tile above 4 MiB is neither written nor read back.
TEST(TileDiskCacheTest, EveryWriteKeepsTheFolderWithinItsLimit) {
  test::TempDir support;
  const QString url = QStringLiteral("https://t/{z}/{x}/{y}");
  const QString folder =
      support.path() + QStringLiteral("/tile_cache/") + TileDiskCache::_sanitize(url);
  fillMiBFiles(folder, 255);  // older than anything written below
  TileDiskCache cache(url, support.path());
  ASSERT_EQ(await(cache._ensureDir()).value(), folder);
  const QByteArray mib(qsizetype(kMiB), 't');
  qint64 total = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    cache.write(10, i, 0, mib).waitForFinished();
    remaining(folder, &total);
    EXPECT_LE(total, TileDiskCache::kSweepAbove);
    EXPECT_EQ(await(cache.read(10, i, 0)).value_or(QByteArray()).size(), kMiB);
  }
  // The second write did not fit: the oldest files went, down to 192 MiB before it.
  EXPECT_LE(total, TileDiskCache::kSweepTarget + 2 * kMiB);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/0/0_0.bin")));

  // Files put there behind the cache's back are counted again by the next instance.
  fillMiBFiles(folder, 70);  // 0..69 back as old files: the folder is over its limit again
  TileDiskCache other(url, support.path());
  other.write(10, 9, 0, mib).waitForFinished();
  remaining(folder, &total);
  EXPECT_LE(total, TileDiskCache::kSweepAbove);

  // Oversized tiles: never written, and a file of that size is not read back as a tile.
  const QByteArray big(qsizetype(TileDiskCache::kMaxTileBytes + 1), 'b');
  cache.write(11, 0, 0, big).waitForFinished();
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/11/0_0.bin")));
  cache.write(11, 1, 0, big.left(TileDiskCache::kMaxTileBytes)).waitForFinished();
  EXPECT_TRUE(await(cache.read(11, 1, 0)));
  QDir().mkpath(folder + QStringLiteral("/12"));
  QFile planted(folder + QStringLiteral("/12/0_0.bin"));
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  ASSERT_TRUE(planted.resize(TileDiskCache::kMaxTileBytes + 1));
  planted.close();
  EXPECT_FALSE(await(cache.read(12, 0, 0)));
}

}  // namespace
}  // namespace terrakit
