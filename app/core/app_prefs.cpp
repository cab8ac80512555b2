/*
 * Holds settings as one JSON object in memory and mirrors it to a single file. load() resolves the
 * path and replaces the whole object with what it parsed, so it belongs before the first change.
 * Until it finds a directory, _file stays empty and changes live in memory only. set() leaves the
 * write to a timer, while setAndFlush() and flush() stop that timer and call writeNow()
 * themselves. Typed getters read through get() and give nullopt when the stored type does not fit.
 */
#include "core/app_prefs.h"

#include "core/bounded_json.h"
#include "core/platform/platform_services.h"

#include <QDir>
#include <QException>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrent>

#include <cmath>
#include <limits>
#include <string_view>
#include "core/error.h"

namespace terrakit {

namespace {

class PrefsWriteError : public ErrorOf<PrefsWriteError> {
public:
  PrefsWriteError() : ErrorOf(QStringLiteral("偏好设置写入失败"), ErrorKind::io) {}
};

QFuture<void> readyFuture() {
  QPromise<void> p;
  p.start();
  // Finishing before the promise goes out of scope matters: a QPromise destroyed unfinished
  // cancels its future.
  p.finish();
  return p.future();
}

}  // namespace

AppPrefs& AppPrefs::instance() {
  static AppPrefs prefs;
  return prefs;
}

AppPrefs::AppPrefs(AppClock* clock, std::optional<QString> directory)
    : _saveTimer(clock), _directoryOverride(std::move(directory)) {}

AppPrefs::~AppPrefs() = default;

QString AppPrefs::resolveDirectory() const {
  if (_directoryOverride) return *_directoryOverride;
  auto* paths = PlatformServices::instance().pathProvider();
  return paths ? paths->applicationSupportDirectory() : QString();
}

QFuture<void> AppPrefs::load() {
  if (_loaded) return readyFuture();
  const QString dir = resolveDirectory();
  if (!dir.isEmpty()) {
    _file = QDir(dir).filePath(QString::fromLatin1(kFileName));
    QFile f(_file);
    if (f.exists() && f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      // Built in time linear in the number of keys: the ordered object's own insertion looks each
      // key up among the ones before it, which a file of many keys turns into minutes.
      JsonLimits limits;
      // Nesting stays bounded because parsing deep input can exhaust the stack; the key counts are
      // left open.
      limits.maxDepth = 512;
      limits.maxKeysPerObject = std::numeric_limits<std::size_t>::max();
      limits.maxKeysTotal = std::numeric_limits<std::size_t>::max();
      try {
        Json parsed =
            parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())), limits);
        // A top-level array or number is ignored, so _values stays an object, which the text-key
        // access in set() requires.
        if (parsed.is_object()) _values = std::move(parsed);
      } catch (const std::exception&) {
        // An unreadable store loads as empty, as before.
      }
    }
  }
  // Set even when the file is absent or unreadable, so a later call cannot read it again over
  // values changed since.
  _loaded = true;
  return readyFuture();
}

void AppPrefs::set(const QString& key, const Json& value) {
  _values[key.toStdString()] = value;
  scheduleSave();
}

void AppPrefs::scheduleSave() {
  if (_file.isEmpty()) return;
  _saveTimer.start(kDebounceMs, [this] { writeNow(); });
}

// The write happens inside this call, so the returned future is already finished. It covers
// earlier pending changes too, which is why the timer can be stopped. After a failure the new
// value still remains in memory.
QFuture<void> AppPrefs::setAndFlush(const QString& key, const Json& value) {
  _values[key.toStdString()] = value;
  _saveTimer.stop();
  QPromise<void> p;
  p.start();
  // The exception has to be stored before finish(), since a finished promise ignores it.
  if (!writeNow()) p.setException(PrefsWriteError());
  p.finish();
  return p.future();
}

bool AppPrefs::flush() {
  // The running timer is the only mark of unsaved changes, so an idle one means there is nothing
  // to write.
  if (!_saveTimer.isActive()) return true;
  _saveTimer.stop();
  return writeNow();
}

bool AppPrefs::writeNow() {
  if (_file.isEmpty()) return false;
  QDir().mkpath(QFileInfo(_file).absolutePath());
  // Temporary file + rename: an interrupted write never leaves a truncated store.
  QSaveFile out(_file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // Permissions are narrowed before any content goes into the temporary file.
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const std::string text = _values.dump();
  if (out.write(text.data(), qint64(text.size())) != qint64(text.size())) {
    // Discards the temporary file, leaving the previous store in place.
    out.cancelWriting();
    return false;
  }
  if (!out.commit()) return false;
  QFile::setPermissions(_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  ++_writeCount;
  return true;
}

// A missing key and a stored null both come back as null, which fails the getters' type checks;
// contains() tells the two apart.
Json AppPrefs::get(const QString& key) const {
  auto it = _values.find(key.toStdString());
  return it == _values.end() ? Json() : *it;
}

bool AppPrefs::contains(const QString& key) const { return _values.contains(key.toStdString()); }

std::optional<QString> AppPrefs::getString(const QString& key) const {
  const Json v = get(key);
  if (!v.is_string()) return std::nullopt;
  return QString::fromStdString(v.get<std::string>());
}

std::optional<bool> AppPrefs::getBool(const QString& key) const {
  const Json v = get(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and infinity give nullopt.
std::optional<qint64> AppPrefs::getInt(const QString& key) const {
  const Json v = get(key);
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return qint64(std::trunc(d));
  }
  return std::nullopt;
}

std::optional<double> AppPrefs::getDouble(const QString& key) const {
  const Json v = get(key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Elements that are not text are converted rather than dropped: ["a", true, 3, null] gives "a",
// "true", "3", "null".
std::optional<QStringList> AppPrefs::getStringList(const QString& key) const {
  const Json v = get(key);
  if (!v.is_array()) return std::nullopt;
  QStringList out;
  for (const auto& e : v) {
    if (e.is_string()) {
      out << QString::fromStdString(e.get<std::string>());
    } else if (e.is_boolean()) {
      out << (e.get<bool>() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (e.is_number_integer()) {
      out << QString::number(e.get<qint64>());
    } else if (e.is_number_float()) {
      out << QString::number(e.get<double>(), 'g', QLocale::FloatingPointShortest);
    } else {
      out << QString::fromStdString(e.dump());
    }
  }
  return out;
}

void AppPrefs::resetForTesting(std::optional<QString> directory) {
  // Stopped first so that a pending write cannot fire after the state is cleared.
  _saveTimer.stop();
  _values = Json::object();
  _loaded = false;
  _file.clear();
  _directoryOverride = std::move(directory);
  _writeCount = 0;
}

}  // namespace terrakit
