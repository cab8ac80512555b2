#pragma once
// While a topology check or repair runs: the map dimmed (black at 18 %) under a centred white
// card with a spinner and what is being done ("处理中…" when nothing is said), and "取消" while a
// check can be stopped. The layer takes every pointer event over the map but the button's, so
// the map cannot be used meanwhile.
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace terrakit {

class TopologyBusyLayer : public QWidget {
  Q_OBJECT
public:
  explicit TopologyBusyLayer(QWidget* parent);

  // Shown with `message` while busy, hidden otherwise; with "取消" when `cancellable`.
  void setBusy(bool busy, const QString& message, bool cancellable = false);
  QString shownMessage() const;
  // Called once per press of "取消", which then stays off until the next work.
  std::function<void()> onCancel;
  QPushButton* cancelButton() const { return _cancel; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* _card = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _cancel = nullptr;
  bool _cancellable = false;
};

}  // namespace terrakit
