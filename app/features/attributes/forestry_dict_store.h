#pragma once
// The built-in forestry code dictionaries: 28 code tables (land type, forest category, origin,
// species, ownership ...) and the meaning of the survey data's column names, all from the
// bundle compiled into the App. The store decodes the bundle once (in the background when the
// warm-up gets there first), flattens each dictionary on first use and keeps bounded caches of
// lookups, misses included. It lives on the UI thread; tests and fakes install their own store
// with setInstance.
#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace terrakit {

// A dictionary key that is none of the 28.
class ForestryDictKeyError : public ErrorOf<ForestryDictKeyError> {
public:
  explicit ForestryDictKeyError(QString message)
      : ErrorOf(std::move(message), ErrorKind::invalidInput) {}
};

// One built-in dictionary's description.
struct DictMeta {
  QString key;  // lower-case words joined by "-"
  QString label = {};
  QString file = {};        // "dict-" + key + ".json", the bundle member
  QStringList fields = {};  // the column names the dictionary applies to
  bool tree = false;        // entries have children
  QString note = {};

  // key, label, fields (when any), tree (when set), note; never the file.
  Json toJson() const;
};

// One flattened dictionary entry.
struct DictEntry {
  QString code;  // empty when the source has none
  QString name;  // empty when the source has none
  std::optional<QString> note = {};
  std::optional<QString> group = {};
  QStringList path = {};  // the ancestors' names from the top down

  // code, name, note and group when non-empty, path joined by " / " when non-empty.
  Json toJson() const;
};

// A bounded map of text keys whose least recently used entry goes first.
template <typename V>
class _LruCache {
public:
  explicit _LruCache(int capacity) : capacity(capacity) {}

  std::optional<V> get(const QString& key) {
    const auto it = _index.find(key);
    if (it == _index.end()) return std::nullopt;
    _order.splice(_order.end(), _order, it->second);
    return it->second->second;
  }
  void put(const QString& key, V value) {
    if (const auto it = _index.find(key); it != _index.end()) {
      _order.erase(it->second);
      _index.erase(it);
    }
    _order.emplace_back(key, std::move(value));
    _index.emplace(key, std::prev(_order.end()));
    if (int(_order.size()) > capacity) {
      _index.erase(_order.front().first);
      _order.pop_front();
    }
  }
  bool containsKey(const QString& key) const { return _index.count(key) > 0; }
  int size() const { return int(_order.size()); }

  const int capacity;

private:
  std::list<std::pair<QString, V>> _order;
  std::unordered_map<QString, typename std::list<std::pair<QString, V>>::iterator> _index;
};

class ForestryDictStore {
public:
  // The bundle text and the function that turns it into the bundle's content (the warm-up runs
  // it on a worker).
  using BundleDecoder = std::function<Json(const QByteArray&)>;

  // The store of the bundle compiled into the App.
  ForestryDictStore();
  // A store of another bundle text (tests).
  ForestryDictStore(QByteArray bundleText, BundleDecoder decoder);
  virtual ~ForestryDictStore();
  ForestryDictStore(const ForestryDictStore&) = delete;
  ForestryDictStore& operator=(const ForestryDictStore&) = delete;

  // The installed store, else the built-in one.
  static ForestryDictStore& instance();
  // Installs `store` (not owned; null restores the built-in one).
  static void setInstance(ForestryDictStore* store);

  // The 28 dictionaries in their fixed order.
  static const QList<DictMeta>& catalog();
  // One line naming every dictionary with its label and first three column names.
  static QString catalogDigest();

  // The dictionary of a key (exact) or a column name (any case); never loads the bundle.
  virtual std::optional<DictMeta> resolve(const QString& keyOrField);
  // The entry of a code in the dictionary `key` (a catalogue key): as given, trimmed, then
  // without leading zeros. Fails with ForestryDictKeyError for another key.
  virtual QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code);
  // At most `limit` entries whose name contains the query or whose code starts with it.
  virtual QFuture<QList<DictEntry>> search(const QString& key, const QString& query, int limit);
  // The first `limit` entries.
  virtual QFuture<QList<DictEntry>> list(const QString& key, int limit);
  // The number of flattened entries.
  virtual QFuture<int> count(const QString& key);
  // The field info of a column ("field" spelt as in the mapping, then its record), or none.
  virtual QFuture<std::optional<Json>> lookupField(const QString& field);
  // At most 20 field infos whose column name or Chinese name contains the query.
  virtual QFuture<QList<Json>> searchField(const QString& query);
  // Decodes the bundle on a worker and loads the nine most used dictionaries. A failure is
  // swallowed (a later call starts afresh); a caller joining a pending warm-up that fails
  // receives the failure.
  virtual QFuture<void> warmUp();

  // Without leading zeros (one character kept): "0111" → "111", "000" → "0"; trimmed.
  static QString _normCode(const QString& code);

  static constexpr int kFieldSearchLimit = 20;

protected:
  // How often a dictionary was asked for (tests see that a cached lookup asks for none).
  int _ensureCount() const { return _ensures; }
  // How many dictionaries are flattened and indexed.
  int _loadedCount() const { return int(_loaded.size()); }

private:
  struct Loaded {
    QList<DictEntry> entries;
    QHash<QString, int> byCode;
    QHash<QString, int> byNormCode;
  };
  // A cached value, or the sentinel for a lookup that found nothing.
  template <typename T>
  struct Cached {
    std::optional<T> value;
  };

  const Json& _ensureBundle();
  const Loaded& _ensure(const QString& key);
  static void _flatten(const Json& nodes, const QStringList& path, QList<DictEntry>& out);
  const QList<QPair<QString, Json>>& _ensureFieldMap();
  static Json _asFieldInfo(const QString& field, const Json& record);
  QFuture<void> _doWarmUp();

  QByteArray _bundleText;
  BundleDecoder _decoder;
  std::optional<Json> _bundle;
  QHash<QString, Loaded> _loaded;
  std::optional<QList<QPair<QString, Json>>> _fieldMap;
  _LruCache<Cached<DictEntry>> _codeCache{512};
  _LruCache<QList<DictEntry>> _searchCache{512};
  _LruCache<QList<DictEntry>> _listCache{128};
  _LruCache<Cached<Json>> _fieldCache{256};
  _LruCache<QList<Json>> _fieldSearchCache{256};
  std::optional<QFuture<void>> _warmUp;
  std::unique_ptr<QObject> _context;  // continuations of the warm-up run on the store's thread
  int _ensures = 0;
  int _warmUpRuns = 0;
};

}  // namespace terrakit
