#pragma once
// The marker editor ("标记样式"): built-in symbol or picture address, colour, size and label,
// with delete, cancel and confirm.
#include "core/widgets/app_dialogs.h"
#include "features/map/markers/map_marker.h"

#include <QFuture>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace terrakit {

class MarkerEditorDialog : public AppDialog {
  Q_OBJECT
public:
  // finished() codes: Rejected (cancel or dismissed), Accepted (edited), kDeleteCode.
  static constexpr int kDeleteCode = 2;
  static constexpr QRgb kPalette[11] = {0xFFE53935, 0xFFFB8C00, 0xFFFDD835, 0xFF43A047,
                                        0xFF00897B, 0xFF1E88E5, 0xFF3949AB, 0xFF8E24AA,
                                        0xFF6D4C41, 0xFF000000, 0xFFFFFFFF};

  explicit MarkerEditorDialog(const MapMarker& marker, QWidget* parent = nullptr);

  // The marker as edited: id and position kept; a trimmed address makes a picture marker,
  // anything else the chosen preset.
  MapMarker editedMarker() const;

  // State, for the buttons and tests.
  MarkerIconKind kind() const { return _kind; }
  QString presetKey() const { return _presetKey; }
  QColor color() const { return _color; }
  double size() const { return _size; }
  void setKind(MarkerIconKind kind);
  void setPresetKey(const QString& key);
  void setColor(const QColor& color);

  QPushButton* presetSegment() const { return _presetSeg; }
  QPushButton* pictureSegment() const { return _pictureSeg; }
  QLineEdit* urlField() const { return _urlField; }
  QLineEdit* labelField() const { return _labelField; }
  QSlider* sizeSlider() const { return _slider; }
  QPushButton* deleteButton() const { return _delete; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* confirmButton() const { return _confirm; }

private:
  void refresh();

  MapMarker _marker;
  MarkerIconKind _kind;
  QString _presetKey;
  QColor _color;
  double _size;

  QPushButton* _presetSeg = nullptr;
  QPushButton* _pictureSeg = nullptr;
  QWidget* _presetPage = nullptr;
  QWidget* _picturePage = nullptr;
  QList<QPushButton*> _presetTiles;
  QList<QPushButton*> _colorDots;
  QLineEdit* _urlField = nullptr;
  QLineEdit* _labelField = nullptr;
  QSlider* _slider = nullptr;
  QLabel* _sizeValue = nullptr;
  QPushButton* _delete = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _confirm = nullptr;
};

// Opens the editor over `context`'s window; none when cancelled or dismissed.
QFuture<std::optional<MarkerEditResult>> openMarkerEditor(QWidget* context,
                                                          const MapMarker& marker);

}  // namespace terrakit
