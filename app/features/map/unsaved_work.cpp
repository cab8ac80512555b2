/*
 * Tells whether a file lies inside a folder, keeps temporary files by copying them elsewhere, and
 * words the question about unsaved work on exit. The copying runs on the worker pool: for each
 * file it collects the sidecars, picks a name under which the file and all of them are free, and
 * copies them as one unit. A file that fails is listed and the loop goes on with the next. The
 * wording is built from the counts, names and session flag in the state alone and touches no
 * files.
 */
#include "features/map/unsaved_work.h"

#include "core/async/parallel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrent>

namespace terrakit {

namespace {

// "（甲、乙、丙）", at most three names and then "等"; empty without names.
QString namedList(const QStringList& names) {
  if (names.isEmpty()) return QString();
  QString list = names.mid(0, 3).join(QStringLiteral("、"));
  if (names.size() > 3) list += QStringLiteral("等");
  return QStringLiteral("（") + list + QStringLiteral("）");
}

// A free name for `fileName` in `folder`: the name itself, else "stem (2).ext", "stem (3).ext"…
// `suffixes` are the sidecars that must be free under the same stem too.
QString freeTarget(const QDir& folder, const QString& fileName, const QStringList& suffixes) {
  const QFileInfo info(fileName);
  const QString stem = info.completeBaseName();
  // Only the last suffix counts: "a.b.tif" splits into "a.b" and ".tif", so its second name is
  // "a.b (2).tif".
  const QString ext = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? fileName : stem + QStringLiteral(" (%1)").arg(n) + ext;
    bool free = !QFileInfo::exists(folder.filePath(name));
    for (const QString& s : suffixes) free = free && !QFileInfo::exists(folder.filePath(name + s));
    if (free) return folder.filePath(name);
  }
}

// The files beside `file` that only add to its name: the sidecars a raster or data set keeps.
QStringList sidecarSuffixes(const QString& file) {
  const QFileInfo info(file);
  QStringList out;
  const QString prefix = info.fileName();
  for (const QFileInfo& f : info.dir().entryInfoList({prefix + QStringLiteral(".*")}, QDir::Files))
    out << f.fileName().mid(prefix.size());
  return out;
}

}  // namespace

bool isInsideFolder(const QString& file, const QString& dir) {
  if (dir.trimmed().isEmpty() || file.trimmed().isEmpty()) return false;
  const QString folder = QFileInfo(dir).canonicalFilePath();
  const QString path = QFileInfo(file).canonicalFilePath();
  // A canonical path is empty for anything that does not exist, so a missing file counts as
  // outside.
  if (folder.isEmpty() || path.isEmpty()) return false;
  // The slash keeps a sibling out: "/tmp/run2/a.tif" starts with "/tmp/run" but not with
  // "/tmp/run/".
  return path.startsWith(folder + u'/');
}

QFuture<KeptTemporaryFiles> keepTemporaryFilesAsync(const QStringList& files,
                                                    const QString& folder) {
  // The lambda holds its own copies of both arguments, since it can run after the caller has
  // returned.
  return QtConcurrent::run(&workPool(), [files, folder] {
    KeptTemporaryFiles out;
    const QDir target(folder);
    for (const QString& file : files) {
      const QStringList sidecars = sidecarSuffixes(file);
      const QString copy = freeTarget(target, QFileInfo(file).fileName(), sidecars);
      // The target folder is not created here; when it is absent, each file ends up in `failed`.
      bool ok = target.exists() && QFile::copy(file, copy);
      for (const QString& s : sidecars) {
        if (!ok) break;
        ok = QFile::copy(file + s, copy + s);
      }
      if (ok) {
        out.copied.append({file, copy});
      } else {
        // Nothing half-kept: the copies made so far go again.
        QFile::remove(copy);
        for (const QString& s : sidecars) QFile::remove(copy + s);
        out.failed << file;
      }
    }
    return out;
  });
}

QString UnsavedWorkState::message() const {
  QStringList parts;
  if (newLayerCount > 0)
    parts << QString::number(newLayerCount) + QStringLiteral(" 个新建图层尚未导出") +
                 namedList(newLayerNames);
  if (editedLayerCount > 0)
    parts << QString::number(editedLayerCount) + QStringLiteral(" 个图层有编辑内容尚未导出") +
                 namedList(editedLayerNames);
  if (temporaryLayerCount > 0)
    parts << QString::number(temporaryLayerCount) +
                 QStringLiteral(" 个图层的数据只在临时文件夹中，退出后会被删除") +
                 namedList(temporaryLayerNames);
  if (editSessionOpen) parts << QStringLiteral("当前编辑会话尚未应用或放弃");
  // Empty when nothing is unsaved; fromState then puts a general sentence in its place.
  return parts.join(QStringLiteral("；"));
}

UnsavedExitPresentation UnsavedExitPresentation::fromState(const UnsavedWorkState& state) {
  const QString m = state.message();
  return UnsavedExitPresentation{
      QStringLiteral("有未保存的工作"),
      m.isEmpty() ? QStringLiteral("当前工作尚未保存。") : m + QStringLiteral("。"),
      QStringLiteral("保存"), QStringLiteral("放弃"), QStringLiteral("取消")};
}

}  // namespace terrakit
