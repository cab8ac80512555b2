#pragma once
// Named style schemes of the assistant: a layer's attribute filter and its classified colours,
// saved under a name and applied again later to any layer whose fields fit. All schemes live in
// one JSON file, "<app-support>/agent/style_schemes.json", shared by every conversation and
// kept across restarts.
#include "core/error.h"
#include "core/json.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace terrakit {

// A map of texts that keeps the order its entries were given in.
using StyleValueMap = QList<QPair<QString, QString>>;
std::optional<QString> styleValueLookup(const StyleValueMap& map, const QString& key);

// Raised for a scheme member of the wrong kind, and when a save would overwrite a store file that
// could not be read.
class StyleSchemeError : public ErrorOf<StyleSchemeError> {
public:
  using ErrorOf::ErrorOf;
};

struct StyleScheme {
  QString name;
  std::optional<QList<Json>> filter;  // the filter conditions, objects kept as they are
  std::optional<QString> classifyField;
  // Class value → colour text. The value is the raw field value the class matched (the code of a
  // translated class); schemes saved before labels were kept beside it hold legend labels here.
  std::optional<StyleValueMap> valueColors;
  // Class value → legend label, for the classes whose label differs from the value.
  std::optional<StyleValueMap> valueLabels;
  QDateTime updatedAt = currentTime();

  // A classification that can be applied: a field and at least one colour.
  bool hasClassify() const;

  // {"name", "filter"?, "classifyField"?, "valueColors"?, "valueLabels"?, "updatedAt"}; absent
  // members are not written; the time is local ISO-8601 without zone suffix.
  Json toJson() const;
  // Lenient in content, strict in kind: non-object filter items are dropped, colour keys and
  // values are written as text, a missing or unparsable time becomes `readingTime`; a member of
  // the wrong kind raises StyleSchemeError.
  static StyleScheme fromJson(const Json& json, const QDateTime& readingTime);

  static QDateTime currentTime();
};

class StyleSchemeStore {
public:
  using DirectoryProvider = std::function<QString()>;

  // The installed store (a test's), else the one in the application-support directory.
  static StyleSchemeStore& instance();
  // nullptr restores the application's own store.
  static void setInstance(StyleSchemeStore* store);
  // "agent" in the platform's application-support directory; empty when there is none.
  static DirectoryProvider defaultDirectoryProvider();

  explicit StyleSchemeStore(DirectoryProvider directoryProvider = defaultDirectoryProvider());
  ~StyleSchemeStore();
  StyleSchemeStore(const StyleSchemeStore&) = delete;
  StyleSchemeStore& operator=(const StyleSchemeStore&) = delete;

  // Stores the scheme under its name: an existing name keeps its place and takes the new scheme,
  // a new one is added at the end. Refuses (StyleSchemeError) to write over a store file it
  // cannot read, so schemes there are never lost; the file is replaced atomically.
  QFuture<void> save(const StyleScheme& scheme);
  // Every readable scheme, newest `updatedAt` first. A malformed scheme is skipped; an unreadable
  // or missing file holds none.
  QFuture<QList<StyleScheme>> list();
  // The scheme under exactly that name (case and blanks count), or nothing.
  QFuture<std::optional<StyleScheme>> get(const QString& name);

  // The store file; its directory is created on first use.
  QString _ensureFile();

private:
  struct Loaded {
    QList<StyleScheme> schemes;  // in file order
    bool readable = true;        // false: the file exists but is not a JSON object
  };
  Loaded _loadMap();
  void _saveMap(const QList<StyleScheme>& schemes);

  DirectoryProvider _directoryProvider;
  QString _file;
  QThreadPool _queue;  // one thread: operations run one after another, in call order
};

}  // namespace terrakit
