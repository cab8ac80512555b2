/*
 * Decides whether opening a path deserves a size warning, and words that warning.
 * largeFileWarningForPath normalises the policy, picks a measuring method by extension and
 * compares the bytes with the desktop threshold. A shapefile is measured as the sum of its side
 * files, a TIFF as a single file. Anything that cannot be measured produces no warning, so a
 * failed size check does not hold up opening.
 */
#include "features/open/large_file_warning.h"

#include <QFileInfo>

#include <algorithm>

namespace terrakit {

namespace {

constexpr qint64 kBytesPerMb = qint64(1) << 20;

// A threshold of zero or less would flag every measurable file, so 1 MB is the floor.
int atLeastOne(int mb) { return std::max(mb, 1); }

// Size of a regular file, or nothing when it is missing or cannot be examined.
std::optional<qint64> _fileBytes(const QString& path) {
  const QFileInfo info(path);
  // A folder named like "scene.tif" exists but is not a file, so it has no size here.
  if (!info.exists() || !info.isFile()) return std::nullopt;
  const qint64 size = info.size();
  if (size < 0) return std::nullopt;
  return size;
}

// The summed size of a shapefile's bundle; the .shp itself may be missing.
std::optional<qint64> _shapefileBundleBytes(const QString& shpPath) {
  static const char* const kParts[] = {".shp", ".dbf", ".shx", ".prj",
                                       ".cpg", ".sbn", ".sbx", ".qix"};
  const QFileInfo info(shpPath);
  const QString name = info.fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // The dot is searched in the file name alone, so a dot in a folder name cannot cut the path. For
  // "/d.1/a.b.shp" the name has 7 characters and its last dot is at 3, so 4 characters go and
  // "/d.1/a.b" remains.
  const QString stem = shpPath.left(shpPath.size() - (dot < 0 ? 0 : name.size() - dot));
  std::optional<qint64> total;
  for (const char* part : kParts) {
    const QString ext = QString::fromLatin1(part);
    // Side files are usually lower case; on a case-sensitive file system a bundle written
    // in upper case ("PARCELS.SHP", "PARCELS.DBF") is measured by its upper-case names.
    std::optional<qint64> bytes = _fileBytes(stem + ext);
    // Tried only when the lower-case name gave nothing, so a file system that ignores case does
    // not count the same file twice.
    if (!bytes) bytes = _fileBytes(stem + ext.toUpper());
    // The total stays empty until a first part is found, which keeps "no part exists" apart from
    // "parts of zero bytes".
    if (bytes) total = total.value_or(0) + *bytes;
  }
  return total;
}

// Smaller values get more decimals: 5 MB reads "5.0 MB", 300 MB "300 MB", and 1536 MB becomes
// "1.50 GB".
QString _formatBytes(qint64 bytes) {
  const double m = double(bytes) / double(kBytesPerMb);
  if (m < 1024) return QString::number(m, 'f', m >= 10 ? 0 : 1) + QStringLiteral(" MB");
  const double g = m / 1024;
  return QString::number(g, 'f', g >= 10 ? 1 : 2) + QStringLiteral(" GB");
}

}  // namespace

const LargeFileOpenPolicy LargeFileOpenPolicy::kDefault{};

LargeFileOpenPolicy LargeFileOpenPolicy::normalized() const {
  LargeFileOpenPolicy p = *this;
  p.desktopRasterThresholdMb = atLeastOne(p.desktopRasterThresholdMb);
  p.desktopShapefileThresholdMb = atLeastOne(p.desktopShapefileThresholdMb);
  p.androidRasterThresholdMb = atLeastOne(p.androidRasterThresholdMb);
  p.androidShapefileThresholdMb = atLeastOne(p.androidShapefileThresholdMb);
  return p;
}

LargeFileOpenPolicy LargeFileOpenPolicy::copyWith(std::optional<bool> confirm,
                                                  std::optional<int> desktopRaster,
                                                  std::optional<int> desktopShapefile,
                                                  std::optional<int> androidRaster,
                                                  std::optional<int> androidShapefile) const {
  // An empty argument keeps the current value, while false or 0 counts as given; a threshold
  // passed as 0 comes out as 1 after normalising.
  LargeFileOpenPolicy p;
  p.confirmBeforeOpen = confirm.value_or(confirmBeforeOpen);
  p.desktopRasterThresholdMb = desktopRaster.value_or(desktopRasterThresholdMb);
  p.desktopShapefileThresholdMb = desktopShapefile.value_or(desktopShapefileThresholdMb);
  p.androidRasterThresholdMb = androidRaster.value_or(androidRasterThresholdMb);
  p.androidShapefileThresholdMb = androidShapefile.value_or(androidShapefileThresholdMb);
  return p.normalized();
}

qint64 LargeFileOpenPolicy::thresholdBytesFor(bool android, bool shapefile) const {
  const int mb = android ? (shapefile ? androidShapefileThresholdMb : androidRasterThresholdMb)
                         : (shapefile ? desktopShapefileThresholdMb : desktopRasterThresholdMb);
  // Widened to 64 bits before the shift, since 2048 MB is already 2^31 bytes and would overflow an
  // int. The floor is applied again because this can be called on a policy that was not
  // normalised.
  return qint64(atLeastOne(mb)) << 20;
}

QString LargeFileWarning::message() const {
  return kind + QStringLiteral(" 文件较大（约 ") + _formatBytes(bytes) +
         (isAndroid ? QStringLiteral("），安卓端加载可能需要较长时间，请耐心等待。")
                    : QStringLiteral("），加载可能需要较长时间，请耐心等待。"));
}

std::optional<LargeFileWarning> largeFileWarningForPath(const QString& path,
                                                        const LargeFileOpenPolicy& policy) {
  const LargeFileOpenPolicy p = policy.normalized();
  if (!p.confirmBeforeOpen) return std::nullopt;
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
  const bool shapefile = ext == QLatin1String(".shp");
  std::optional<qint64> bytes;
  if (shapefile) {
    bytes = _shapefileBundleBytes(path);
  } else if (ext == QLatin1String(".tif") || ext == QLatin1String(".tiff")) {
    bytes = _fileBytes(path);
  } else {
    return std::nullopt;
  }
  if (!bytes || *bytes <= 0) return std::nullopt;
  // This build runs on the desktop, so the Android thresholds never apply here.
  if (*bytes < p.thresholdBytesFor(/*android=*/false, shapefile)) return std::nullopt;
  return LargeFileWarning{shapefile ? QStringLiteral("SHP") : QStringLiteral("TIF"), *bytes, false};
}

}  // namespace terrakit
