#pragma once
// While a topology check or repair runs: the map dimmed (black at 18 %) under a centred white
// card with a spinner and what is being done ("处理中…" when nothing is said). The layer takes
// every pointer event over the map, so the map cannot be used meanwhile.
#include <QWidget>

class QLabel;

namespace terrakit {

class TopologyBusyLayer : public QWidget {
  Q_OBJECT
public:
  explicit TopologyBusyLayer(QWidget* parent);

  // Shown with `message` while busy, hidden otherwise.
  void setBusy(bool busy, const QString& message);
  QString shownMessage() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* _card = nullptr;
  QLabel* _message = nullptr;
};

}  // namespace terrakit
