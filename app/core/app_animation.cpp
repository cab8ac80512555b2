#include "core/app_animation.h"

#include <algorithm>

namespace terrakit {

AppAnimation::AppAnimation(qint64 durationMs, QEasingCurve curve, TickFn onTick, DoneFn onDone,
                           AppClock* clock, int frameIntervalMs)
    : _durationMs(std::max<qint64>(1, durationMs)),
      _curve(curve),
      _onTick(std::move(onTick)),
      _onDone(std::move(onDone)),
      _frameTimer(clock),
      _frameIntervalMs(std::max(1, frameIntervalMs)) {}

AppAnimation::~AppAnimation() { stop(); }

void AppAnimation::start() {
  stop();
  _running = true;
  _value = 0;
  _startedAt = _frameTimer.clock()->nowMs();
  scheduleNextFrame();
}

void AppAnimation::stop() {
  _running = false;
  _frameTimer.stop();
}

void AppAnimation::scheduleNextFrame() {
  // Frames fall on whole intervals from the start, the last one exactly at the end.
  const qint64 elapsed = _frameTimer.clock()->nowMs() - _startedAt;
  const qint64 next = std::min(_durationMs, (elapsed / _frameIntervalMs + 1) * _frameIntervalMs);
  _frameTimer.start(next - elapsed, [this] { onFrame(); });
}

void AppAnimation::onFrame() {
  if (!_running) return;
  const qint64 elapsed = _frameTimer.clock()->nowMs() - _startedAt;
  const double progress = std::clamp(double(elapsed) / double(_durationMs), 0.0, 1.0);
  const bool done = progress >= 1.0;
  _value = done ? 1.0 : _curve.valueForProgress(progress);
  if (_onTick) _onTick(_value);
  if (!_running) return;  // the tick stopped it
  if (!done) {
    scheduleNextFrame();
    return;
  }
  _running = false;
  // The completion handler may destroy this object: run it from a copy, touch nothing after.
  DoneFn done_fn = _onDone;
  if (done_fn) done_fn();
}

}  // namespace terrakit
