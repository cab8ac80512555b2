#pragma once
// The form that adds or edits an online terrain service: a name, the TileJSON address and the
// user's maximum level. It answers with the trimmed texts, or none when cancelled.
#include "core/widgets/app_dialogs.h"
#include "features/terrain/online_terrain_source.h"

#include <QFuture>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace terrakit {

struct OnlineTerrainSourceDraft {
  QString name;
  QString tileJsonUrl;
  int maxZoom = 14;
};

class OnlineTerrainSourceFormDialog : public AppDialog {
  Q_OBJECT
public:
  explicit OnlineTerrainSourceFormDialog(const std::optional<OnlineTerrainSource>& initial,
                                         QWidget* parent = nullptr);

  QLineEdit* nameField() const { return _name; }
  QPlainTextEdit* urlField() const { return _url; }
  QSlider* maxZoomSlider() const { return _slider; }
  QLabel* maxZoomLabel() const { return _zoomLabel; }
  QLabel* errorLabel() const { return _errorLabel; }
  QPushButton* submitButton() const { return _submitButton; }
  QPushButton* cancelButton() const { return _cancel; }
  int maxZoom() const { return _maxZoom; }
  std::optional<QString> error() const { return _error; }
  // What the dialog answered with (set when a submit succeeded).
  const std::optional<OnlineTerrainSourceDraft>& draft() const { return _draft; }

  void _submit();

private:
  void _setMaxZoom(int zoom);

  int _maxZoom = 14;
  std::optional<QString> _error;
  std::optional<OnlineTerrainSourceDraft> _draft;
  QLineEdit* _name = nullptr;
  QPlainTextEdit* _url = nullptr;
  QSlider* _slider = nullptr;
  QLabel* _zoomLabel = nullptr;
  QLabel* _errorLabel = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _submitButton = nullptr;
};

// Whether `text` is an HTTP or HTTPS address (scheme compared without regard to case).
bool isTileJsonServiceUrl(const QString& text);

// Shows the form over `context`'s window; `initial` is the service being edited.
QFuture<std::optional<OnlineTerrainSourceDraft>> showOnlineTerrainSourceDialog(
    QWidget* context, const std::optional<OnlineTerrainSource>& initial = std::nullopt);

}  // namespace terrakit
