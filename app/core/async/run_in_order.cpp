/*
 * Chains asynchronous steps through a shared closure that starts one step and calls itself again
 * from that step's completion.
 */
#include "core/async/run_in_order.h"

#include "core/async/when_finished.h"

#include <memory>

namespace terrakit {

void runInOrder(QObject* context, int count, std::function<QFuture<bool>(int)> step,
                std::function<void(QList<bool>)> done) {
  struct Run {
    int count;
    std::function<QFuture<bool>(int)> step;
    std::function<void(QList<bool>)> done;
    QList<bool> results;
  };
  auto run = std::make_shared<Run>(Run{count, std::move(step), std::move(done), {}});
  auto next = std::make_shared<std::function<void()>>();
  *next = [context, run, weakNext = std::weak_ptr<std::function<void()>>(next)] {
    // The number of results doubles as the next step's index, so a count of zero goes straight to
    // done.
    if (run->results.size() >= run->count) {
      run->done(run->results);
      return;
    }
    // The closure holds itself only weakly, since a strong reference would be a cycle that never
    // frees.
    auto self = weakNext.lock();
    whenFinished(run->step(int(run->results.size())), context, [run, self](const QFuture<bool>& f) {
      run->results.append(resultOf(f).value_or(false));
      (*self)();
    });
  };
  // The chain keeps itself alive through the continuation it is waiting on.
  (*next)();
}

}  // namespace terrakit
