#pragma once
// A timed animation whose frames are ticks on the injectable clock, so tests step it with a
// manual clock. Each frame reports the eased progress (0..1); the last frame reports 1.
#include "core/app_clock.h"

#include <QEasingCurve>

#include <functional>

namespace terrakit {

class AppAnimation {
public:
  using TickFn = std::function<void(double t)>;
  using DoneFn = std::function<void()>;

  AppAnimation(qint64 durationMs, QEasingCurve curve, TickFn onTick, DoneFn onDone,
               AppClock* clock = nullptr, int frameIntervalMs = kDefaultFrameIntervalMs);
  AppAnimation(const AppAnimation&) = delete;
  AppAnimation& operator=(const AppAnimation&) = delete;
  ~AppAnimation();

  void setOnDone(DoneFn onDone) { _onDone = std::move(onDone); }
  void start();
  // Stops where it is; no further ticks and no completion.
  void stop();
  bool isRunning() const { return _running; }
  // Eased progress of the last frame.
  double value() const { return _value; }

  static constexpr int kDefaultFrameIntervalMs = 16;

private:
  void scheduleNextFrame();
  void onFrame();

  qint64 _durationMs;
  QEasingCurve _curve;
  TickFn _onTick;
  DoneFn _onDone;
  AppTimer _frameTimer;
  int _frameIntervalMs;
  qint64 _startedAt = 0;
  double _value = 0;
  bool _running = false;
};

}  // namespace terrakit
