#pragma once
// The reading dialog of the public legal documents. The document is fetched when the dialog
// opens and rendered as HTML that never loads anything by itself: images are dropped, no
// resource is fetched and no link is followed. A link to another of the documents opens it in
// the same dialog; http, https and tel links are copied to the clipboard; others are refused.
#include "core/msg_api/public_doc_client.h"
#include "core/widgets/app_dialogs.h"

#include <QFuture>
#include <QSize>
#include <QTextBrowser>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace terrakit {

// A text browser that loads no resource (images, style sheets) and follows no link; clicks on
// links are reported through anchorClicked only.
class PublicDocumentView : public QTextBrowser {
  Q_OBJECT
public:
  explicit PublicDocumentView(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  // Counts loadResource calls (tests: it must stay 0 for a document with images).
  int resourceRequests() const { return _resourceRequests; }

  // The HTML with every <img> element removed.
  static QString withoutImages(const QString& html);

private:
  int _resourceRequests = 0;
};

struct PublicDocumentDialogFrame {
  bool fullscreen = false;
  QSize size;
};

class PublicDocumentDialog : public AppDialog {
  Q_OBJECT
public:
  using Loader = std::function<QFuture<PublicDocument>(PublicDocumentType)>;

  PublicDocumentDialog(PublicDocumentType type, Loader loader, QWidget* parent = nullptr);

  // Fills windows narrower than 600 or lower than 620; otherwise the window less 96 in each
  // direction, clamped to 520..820 by 480..760.
  static PublicDocumentDialogFrame frameFor(QSize windowSize);

  PublicDocumentType type() const { return _currentType; }
  bool isLoading() const { return _loading; }
  std::optional<QString> error() const { return _error; }
  const std::optional<PublicDocument>& document() const { return _document; }
  QString headerTitle() const;
  PublicDocumentView* view() const { return _view; }
  QPushButton* reloadButton() const { return _reload; }
  QWidget* content() const { return _content; }

  void _load(PublicDocumentType type);
  void _handleUrl(const QString& link);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _sync();
  void _placeOverWindow();

  Loader _loader;
  PublicDocumentType _currentType;
  std::optional<PublicDocument> _document;
  std::optional<QString> _error;
  bool _loading = true;
  quint64 _loadGeneration = 0;
  PublicDocumentDialogFrame _frame;
  QWidget* _content = nullptr;
  QLabel* _title = nullptr;
  QStackedWidget* _body = nullptr;
  QLabel* _errorText = nullptr;
  QPushButton* _reload = nullptr;
  PublicDocumentView* _view = nullptr;
};

// Opens the document over `context`'s window (a click outside closes it), loaded by a client on
// the process-wide service configuration unless `loader` is given; completes when it closes.
QFuture<void> showPublicDocumentDialog(QWidget* context, PublicDocumentType type,
                                       PublicDocumentDialog::Loader loader = {});

}  // namespace terrakit
