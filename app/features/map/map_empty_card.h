#pragma once
// The card an empty map shows in its middle, inviting the user to open data.
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace terrakit {

// The card's texts.
struct MapEmptyState {
  QString title;
  QString message;
  QString openFileLabel;
  QString newLayerLabel;
  QString recentFilesLabel;

  static MapEmptyState noLayers();
};

class MapEmptyCard : public QWidget {
  Q_OBJECT
public:
  // The card is hidden in a map area narrower or lower than this.
  static constexpr int kMinAreaSide = 280;
  static constexpr int kMaxWidth = 360;

  explicit MapEmptyCard(QWidget* parent = nullptr);

  // Centres the card in an area of `area` size; hides it when the area is too small.
  void placeIn(QSize area);
  QPushButton* openFileButton() const { return _openFile; }
  QPushButton* newLayerButton() const { return _newLayer; }
  QPushButton* recentFilesButton() const { return _recentFiles; }

signals:
  void openFileRequested();
  void newLayerRequested();
  // `anchor` is the button the recent-files menu hangs from.
  void recentFilesRequested(QWidget* anchor);

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void restyle();

  QPushButton* _openFile = nullptr;
  QPushButton* _newLayer = nullptr;
  QPushButton* _recentFiles = nullptr;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QLabel* _icon = nullptr;
};

}  // namespace terrakit
