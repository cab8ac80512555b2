#pragma once
// Covers the window while files are dragged over it or being opened: a dimmed page with a
// small card that says what happens. It only shows; pointer events pass through.
#include <QString>
#include <QWidget>

namespace terrakit {

class WindowDropOverlay : public QWidget {
  Q_OBJECT
public:
  explicit WindowDropOverlay(QWidget* parent = nullptr);

  // The card's line for the state.
  static QString textFor(bool loading, int count);

  void setState(bool loading, int count);
  bool loading() const { return _loading; }
  int count() const { return _count; }
  QString text() const { return textFor(_loading, _count); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool _loading = false;
  int _count = 0;
};

}  // namespace terrakit
