#pragma once
// Steps that must not overlap: each starts after the previous one's future finished.
#include <QFuture>
#include <QList>

#include <functional>

class QObject;

namespace terrakit {

// Runs step(0), step(1), … one after another, each after the previous one's future finished,
// then `done` with their results (false for a step that failed or was cancelled). The steps'
// completions are handled on `context`'s thread and dropped once it is gone.
void runInOrder(QObject* context, int count, std::function<QFuture<bool>(int)> step,
                std::function<void(QList<bool>)> done);

}  // namespace terrakit
