#pragma once
// Observable values: listeners run on every change. Counters are raised by one and their
// listeners act on the change itself, not on the number.
#include <QObject>

#include <utility>

namespace terrakit {

class NotifierBase : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
signals:
  void changed();
};

template <typename T>
class ValueNotifier : public NotifierBase {
public:
  explicit ValueNotifier(T initial = T(), QObject* parent = nullptr)
      : NotifierBase(parent), _value(std::move(initial)) {}

  const T& value() const { return _value; }
  // Notifies only when the value differs.
  void setValue(T v) {
    if constexpr (requires(const T& a, const T& b) { a == b; }) {
      if (_value == v) return;
    }
    _value = std::move(v);
    emit changed();
  }
  // Notifies every time (records without value equality).
  void publish(T v) {
    _value = std::move(v);
    emit changed();
  }

private:
  T _value;
};

// A counter notifier: each raise() is one command.
class CounterNotifier : public ValueNotifier<int> {
public:
  using ValueNotifier<int>::ValueNotifier;
  void raise() { setValue(value() + 1); }
};

}  // namespace terrakit
