#pragma once
// The public legal documents of the account service: the list of the five documents, the client
// that fetches one as HTML (GET /pub/doc/<id>, answer in the MessagePack subset) and the
// resolution of links between them. Every failure of a fetch is a PublicDocException whose
// message the dialog shows unchanged.
#include "core/app_clock.h"
#include "core/json.h"
#include "core/msg_api/msg_api_config.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include "core/error.h"

namespace terrakit {

// Declaration order is the order of every list of documents and of link resolution.
enum class PublicDocumentType {
  privacyPolicy,
  userServiceAgreement,
  personalInformationList,
  thirdPartyServices,
  permissionUsage,
};

QList<PublicDocumentType> allPublicDocumentTypes();
int publicDocumentId(PublicDocumentType type);
QString publicDocumentTitle(PublicDocumentType type);
// The file name by which the documents link to each other.
QString publicDocumentSlug(PublicDocumentType type);

// The document that a link inside a document names: a relative link whose last path segment is
// a slug (query and fragment ignored). Links with a scheme or a host name none.
std::optional<PublicDocumentType> resolvePublicDocumentLink(const QString& link);

struct PublicDocument {
  PublicDocumentType type = PublicDocumentType::privacyPolicy;
  QString title;    // non-empty
  QString content;  // HTML, non-empty
};

class PublicDocException : public ErrorOf<PublicDocException> {
public:
  explicit PublicDocException(QString message) : ErrorOf(std::move(message), ErrorKind::network) {}
};

struct PublicDocTransportResponse {
  int statusCode = 0;
  QByteArray bytes;
};

class PublicDocClient {
public:
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  // One GET: the URI, its headers and the time limit of each step.
  using Transport =
      std::function<QFuture<PublicDocTransportResponse>(const QUrl&, const Headers&, qint64)>;

  // A document is HTML text; anything larger is refused rather than held in memory.
  static constexpr qint64 maxBodyBytes = 4 * 1024 * 1024;

  // Without a transport, _defaultTransport on `clock` (nullptr: the current app clock).
  explicit PublicDocClient(MsgApiConfig config, Transport transport = {},
                           AppClock* clock = nullptr);

  QFuture<PublicDocument> fetch(PublicDocumentType type) const;

  const MsgApiConfig& config() const { return _config; }

  // A new connection for this one request, closed afterwards: connect, head and body each
  // within `timeoutMs`, the body at most maxBodyBytes.
  static QFuture<PublicDocTransportResponse> _defaultTransport(const QUrl& uri,
                                                               const Headers& headers,
                                                               qint64 timeoutMs, AppClock* clock);
  // The first of "message", "error", "msg" that is not blank, trimmed.
  static std::optional<QString> _responseMessage(const Json& answer);
  // The checks of one answer; throws PublicDocException.
  static PublicDocument _documentFrom(PublicDocumentType type,
                                      const PublicDocTransportResponse& response);

private:
  MsgApiConfig _config;
  Transport _transport;
};

}  // namespace terrakit
