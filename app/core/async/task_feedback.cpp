/*
 * Holds the current feedback and the share depth per thread; the scope classes change them when
 * built and put them back when destroyed.
 */
#include "core/async/task_feedback.h"

#include <utility>

namespace terrakit {

namespace {
thread_local TaskFeedbackPtr tlsCurrent;
thread_local int tlsShareDepth = 0;
}  // namespace

TaskFeedbackPtr currentTaskFeedback() { return tlsCurrent; }

// The outer feedback waits in _previous, so scopes must end in reverse order on their own thread.
TaskFeedbackScope::TaskFeedbackScope(TaskFeedbackPtr feedback)
    : _previous(std::exchange(tlsCurrent, std::move(feedback))) {}

TaskFeedbackScope::~TaskFeedbackScope() { tlsCurrent = std::move(_previous); }

TaskShareScope::TaskShareScope() { ++tlsShareDepth; }
TaskShareScope::~TaskShareScope() { --tlsShareDepth; }
bool TaskShareScope::inside() { return tlsShareDepth > 0; }

}  // namespace terrakit
