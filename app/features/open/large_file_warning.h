#pragma once
// Whether a file about to be opened is large enough to ask first, and the text of that question.
// Only GeoTIFFs and shapefile bundles are examined; every other format opens at once.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace terrakit {

// The user's large-file policy; thresholds are in MB of 2^20 bytes and never below 1 once
// normalised. Desktop builds check the two desktop thresholds only; the Android ones are kept
// and edited alike so one preference file serves both.
struct LargeFileOpenPolicy {
  bool confirmBeforeOpen = true;
  int desktopRasterThresholdMb = 1024;
  int desktopShapefileThresholdMb = 300;
  int androidRasterThresholdMb = 256;
  int androidShapefileThresholdMb = 100;

  // The shared default (also what the settings' reset stores).
  static const LargeFileOpenPolicy kDefault;

  LargeFileOpenPolicy normalized() const;
  LargeFileOpenPolicy copyWith(std::optional<bool> confirmBeforeOpen = std::nullopt,
                               std::optional<int> desktopRasterThresholdMb = std::nullopt,
                               std::optional<int> desktopShapefileThresholdMb = std::nullopt,
                               std::optional<int> androidRasterThresholdMb = std::nullopt,
                               std::optional<int> androidShapefileThresholdMb = std::nullopt) const;
  qint64 thresholdBytesFor(bool android, bool shapefile) const;

  bool operator==(const LargeFileOpenPolicy&) const = default;
};

// One file found to be large.
struct LargeFileWarning {
  QString kind;  // "SHP" or "TIF"
  qint64 bytes = 0;
  bool isAndroid = false;

  QString message() const;
};

// The warning for `path` under `policy`, or nothing when the file may open without asking
// (confirmation off, another format, unmeasurable or empty, or below the threshold).
std::optional<LargeFileWarning> largeFileWarningForPath(const QString& path,
                                                        const LargeFileOpenPolicy& policy);

}  // namespace terrakit
