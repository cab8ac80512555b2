#pragma once
// What the land statistics' files share: awaiting futures inside the operations' coroutines,
// work on the pool, the records check, texts of values and the common end of every table.
#include "core/agent/industry_types.h"
#include "core/async/coro_task.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/json.h"
#include "features/layers/area_basis_text.h"
#include "features/layers/layer_areas.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtConcurrent>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace terrakit {

class MapViewState;
class MapLayer;
class IndustryOpsPart;

namespace industry_ops {

using Answer = std::optional<TabularResult>;

// The value of a finished future; its failure is rethrown, a cancel fails with ToolStateError.
template <typename T>
T valueOf(const QFuture<T>& f);
void throwCancelled();

template <typename T>
T valueOf(const QFuture<T>& f) {
  QFuture<T>(f).waitForFinished();  // rethrows the future's exception
  if constexpr (std::is_void_v<T>) {
    if (f.isCanceled()) throwCancelled();
  } else {
    if (f.isCanceled() || f.resultCount() < 1) throwCancelled();
    return f.result();
  }
}

// `co_await Awaited(future, context)`: waits for the future on the event loop of `context`'s
// thread and yields its value (or rethrows its failure). Held in a named variable: GCC 12
// mishandles the lifetime of a temporary awaiter.
template <typename T>
class Awaited {
public:
  Awaited(QFuture<T> future, QObject* context) : _future(std::move(future)), _context(context) {}
  bool await_ready() const { return _future.isFinished(); }
  void await_suspend(std::coroutine_handle<> h) {
    whenFinished(_future, _context, [h](const QFuture<T>&) { h.resume(); });
  }
  T await_resume() { return valueOf(_future); }

private:
  QFuture<T> _future;
  QObject* _context;
};

// Runs `fn` on the work pool.
template <typename Fn>
auto onPool(Fn fn) {
  return QtConcurrent::run(&workPool(), std::move(fn));
}

// Hands the table (or the failure) of `task` to the future of the call.
QFuture<Answer> startTable(Task<Answer> task);

// Every record of `indices` read; fails with a ToolStateError naming the layer when some stay
// unread, so that no feature is grouped or written with empty attributes.
Task<void> ensureRecords(MapViewState& map, std::shared_ptr<MapLayer> layer, QList<int> indices);

// The text of a property: a text as it is, another value as JSON, a missing or null one as "".
QString propertyText(const Json& properties, const std::string& key);

// Sorts the rows by "area_m2", largest first, writes the CSV when asked (and when there is a row,
// or always with `csvEvenEmpty`) and cuts the rows to the cap.
TabularResult finishTable(const IndustryOpsPart& part, const QString& title, QStringList columns,
                          QList<Json> rows, bool exportCsv, bool csvEvenEmpty = false);

// The basis the status bar measures `data` on: the plane of the layer's CRS or the ellipsoid,
// as the map's area mode says. Every area of the statistics is taken on it.
AreaBasis statusAreaBasis(const LayerData& data);

// A row's three area keys appended in order.
void addAreas(Json& row, double m2);

// The dictionary label of each code in one call: looked up once per (table, code), awaited one
// after another; no dictionary, an empty code, a missing code or a failed lookup give "".
class LabelCache {
public:
  explicit LabelCache(QObject* context) : _context(context) {}
  Task<QString> label(std::optional<QString> tableKey, QString code);

private:
  QObject* _context;
  QHash<QString, QString> _known;
};

// Every index of the layer's features.
QList<int> allIndices(const MapLayer& layer);

}  // namespace industry_ops
}  // namespace terrakit
