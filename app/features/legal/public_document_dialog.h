#pragma once
// The dialog that shows one public legal document. Until the document service is wired in it
// shows the document's title and says that the service address is not configured.
#include "core/msg_api/public_doc_client.h"
#include "core/widgets/app_dialogs.h"

#include <QFuture>

namespace terrakit {

class PublicDocumentDialog : public AppDialog {
  Q_OBJECT
public:
  PublicDocumentDialog(PublicDocumentType type, QWidget* parent = nullptr);
  PublicDocumentType type() const { return _type; }
  QString bodyText() const;

private:
  PublicDocumentType _type;
  QLabel* _body = nullptr;
};

// Opens the document over `context`'s window (a click outside closes it); completes when the
// dialog closes.
QFuture<void> showPublicDocumentDialog(QWidget* context, PublicDocumentType type);

}  // namespace terrakit
