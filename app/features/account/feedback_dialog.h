#pragma once
// The feedback dialogs of a signed-in user: the form that sends a kind, a text, a contact and
// screenshots, and the history of earlier feedback with the maker's replies. Every network step
// goes through the AuthController; failures stay inside the dialog with the input kept.
#include "core/auth/auth_controller.h"
#include "core/widgets/app_dialogs.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace terrakit {

struct FeedbackImageDraft {
  QByteArray bytes;
  QString name;
  QString mediaType;
};

// "已回复" / "success" when the reply is not blank, else "待处理" / "warning".
struct FeedbackHistoryStatus {
  QString label;
  QString tone;
  static FeedbackHistoryStatus fromRecord(const FeedbackRecord& record);
};

// The image URLs of an attachment: a text that looks like an image URL, a map whose "url" is an
// image by its "mime", its URL or its "name", and lists of these, in order.
QStringList feedbackImageUrls(const std::optional<Json>& attachment);
// "yyyy-MM-dd HH:mm" in local time; empty without a time.
QString formatFeedbackDate(const std::optional<QDateTime>& time);
// The label of the kind with that wire value; "其他" for any other value.
QString feedbackTypeLabelOf(const QString& wireValue);

class FeedbackDialog : public AppDialog {
  Q_OBJECT
public:
  FeedbackDialog(AuthController& auth, QWidget* parent = nullptr);

  bool sending() const { return _sending; }
  std::optional<QString> error() const { return _error; }
  const QList<FeedbackImageDraft>& images() const { return _images; }
  FeedbackType selectedType() const;

  QComboBox* typeBox() const { return _type; }
  QPlainTextEdit* contentField() const { return _content; }
  QLineEdit* contactField() const { return _contact; }
  QPushButton* addImagesButton() const { return _addImages; }
  QPushButton* submitButton() const { return _submitButton; }
  QPushButton* cancelButton() const { return _cancel; }
  QLabel* errorLabel() const { return _errorLabel; }
  QLabel* counterLabel() const { return _counter; }

  void _pickImages();
  void _removeImage(int index);
  void _submit();

private:
  void _sync();
  void _rebuildThumbnails();
  void _uploadFrom(int index, QList<Json> done, Completer<std::optional<Json>> result);

  AuthController& _auth;
  QList<FeedbackImageDraft> _images;
  bool _sending = false;
  bool _open = true;
  std::optional<QString> _error;

  QComboBox* _type = nullptr;
  QPlainTextEdit* _content = nullptr;
  QLabel* _counter = nullptr;
  QLineEdit* _contact = nullptr;
  QPushButton* _addImages = nullptr;
  QWidget* _thumbs = nullptr;
  QHBoxLayout* _thumbRow = nullptr;
  QLabel* _errorLabel = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _submitButton = nullptr;
};

class FeedbackHistoryDialog : public AppDialog {
  Q_OBJECT
public:
  FeedbackHistoryDialog(AuthController& auth, QWidget* parent = nullptr);

  enum class State { loading, failed, empty, list };
  State state() const { return _state; }
  QToolButton* refreshButton() const { return _refreshButton; }
  // The text of the failure panel, or of the empty panel.
  QString panelTitle() const;
  QString panelMessage() const;
  // The shown cards (tests read their texts).
  QList<QWidget*> cards() const { return _cards; }

  void _load();
  void _refresh() { _load(); }

private:
  void _show(const QList<FeedbackRecord>& records);
  void _showPanel(bool failed, const QString& title, const QString& message);

  AuthController& _auth;
  State _state = State::loading;
  quint64 _generation = 0;
  QToolButton* _refreshButton = nullptr;
  QStackedWidget* _pages = nullptr;
  QLabel* _panelIcon = nullptr;
  QLabel* _panelTitle = nullptr;
  QLabel* _panelMessage = nullptr;
  QWidget* _list = nullptr;
  QVBoxLayout* _listLayout = nullptr;
  QList<QWidget*> _cards;
};

// Opens the feedback form over `context`'s window: true when the feedback was sent, false on
// cancel, none when it was dismissed. A click beside it closes it unless the controller was busy.
QFuture<std::optional<bool>> showFeedbackDialog(QWidget* context, AuthController& controller);
QFuture<void> showFeedbackHistoryDialog(QWidget* context, AuthController& controller);
// The zoomable preview of one feedback image.
QFuture<void> showFeedbackImagePreview(QWidget* context, const QString& url);

}  // namespace terrakit
