#pragma once
// What the feature edits' files share: the future of a coroutine's answer.
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"

#include <QFuture>

#include <exception>
#include <utility>

namespace terrakit::industry_ops {

template <typename T>
Task<void> completeWith(Task<T> task, Completer<T> done) {
  done.complete(co_await std::move(task));
}

// The future of the coroutine's answer (or failure); the coroutine starts at once.
template <typename T>
QFuture<T> startAnswer(Task<T> task) {
  Completer<T> done;
  startDetached(completeWith(std::move(task), done), [done](std::exception_ptr error) {
    if (error) done.fail(error);
  });
  return done.future();
}

}  // namespace terrakit::industry_ops
