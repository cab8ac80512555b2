/*
 * Turns a document type into a GET request, checks the answer step by step and hands on the title
 * and text, and maps links between documents back to their types. One table holds id, title and
 * slug for each type; the id builds the request path and is compared again with the id in the
 * answer. A fetch goes through the client's transport, the given one or the default over
 * MsgApiHttp, and then through _documentFrom. The continuation in fetch turns any other failure
 * into a PublicDocException, so callers handle one kind of error on one future.
 */
#include "core/msg_api/public_doc_client.h"

#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"

#include <cmath>

namespace terrakit {

namespace {

struct DocumentFacts {
  int id;
  const char* title;
  const char* slug;
};

DocumentFacts factsOf(PublicDocumentType type) {
  switch (type) {
    case PublicDocumentType::privacyPolicy:
      return {20, "隐私政策", "privacy-policy.html"};
    case PublicDocumentType::userServiceAgreement:
      return {21, "用户服务协议", "user-service-agreement.html"};
    case PublicDocumentType::personalInformationList:
      return {22, "个人信息收集清单", "personal-information-list.html"};
    case PublicDocumentType::thirdPartyServices:
      return {23, "第三方服务共享清单", "third-party-services-list.html"};
    case PublicDocumentType::permissionUsage:
      return {24, "应用权限使用说明", "permission-usage.html"};
  }
  // Reached only by a value outside the enumerators; it gets the first row, so callers always
  // receive non-null texts.
  return {20, "隐私政策", "privacy-policy.html"};
}

const QString kBadFormat = QStringLiteral("文档响应格式不正确。");
const QString kTimeout = QStringLiteral("文档加载超时，请稍后重试。");
const QString kNetwork = QStringLiteral("文档加载失败，请检查网络后重试。");

// A value in its text form: texts as they are, other values as JSON; null is none.
std::optional<QString> textOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return fromStd(it->get<std::string>());
  return fromStd(it->dump());
}

// Carries the failure that the fetch reports as a network failure (an id that is no number).
struct NotANumber : std::exception {};

}  // namespace

QList<PublicDocumentType> allPublicDocumentTypes() {
  return {PublicDocumentType::privacyPolicy, PublicDocumentType::userServiceAgreement,
          PublicDocumentType::personalInformationList, PublicDocumentType::thirdPartyServices,
          PublicDocumentType::permissionUsage};
}

int publicDocumentId(PublicDocumentType type) { return factsOf(type).id; }
QString publicDocumentTitle(PublicDocumentType type) {
  return QString::fromUtf8(factsOf(type).title);
}
QString publicDocumentSlug(PublicDocumentType type) {
  return QString::fromUtf8(factsOf(type).slug);
}

std::optional<PublicDocumentType> resolvePublicDocumentLink(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (!url.scheme().isEmpty() || !url.host().isEmpty()) return std::nullopt;
  const QString path = url.path();
  // Without a slash lastIndexOf gives -1, so the segment starts at 0 and is the whole path.
  // "docs/privacy-policy.html#top" has the path "docs/privacy-policy.html" and the segment
  // "privacy-policy.html". The comparison with the slugs is case-sensitive.
  const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  for (PublicDocumentType type : allPublicDocumentTypes()) {
    if (publicDocumentSlug(type) == segment) return type;
  }
  return std::nullopt;
}

PublicDocClient::PublicDocClient(MsgApiConfig config, Transport transport, AppClock* clock)
    : _config(std::move(config)), _transport(std::move(transport)) {
  if (!_transport) {
    // Captures the clock pointer and not `this`, so copies of the client stay valid; a clock that
    // is passed in must outlive them.
    _transport = [clock](const QUrl& uri, const Headers& headers, qint64 timeoutMs) {
      return _defaultTransport(uri, headers, timeoutMs, clock);
    };
  }
}

QFuture<PublicDocTransportResponse> PublicDocClient::_defaultTransport(const QUrl& uri,
                                                                       const Headers& headers,
                                                                       qint64 timeoutMs,
                                                                       AppClock* clock) {
  MsgApiHttpRequest req;
  req.method = "GET";
  req.url = uri;
  req.headers = headers;
  req.timeoutMs = timeoutMs;
  req.maxBodyBytes = maxBodyBytes;
  req.clock = clock;
  // Takes the plain response, so it is skipped when the send fails and the MsgApiHttpError travels
  // on to the handlers in fetch.
  return MsgApiHttp::send(std::move(req)).then([](const MsgApiHttpResponse& r) {
    return PublicDocTransportResponse{r.status, r.body};
  });
}

std::optional<QString> PublicDocClient::_responseMessage(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  for (const char* key : {"message", "error", "msg"}) {
    const auto t = textOf(answer, key);
    if (t && !t->trimmed().isEmpty()) return t->trimmed();
  }
  return std::nullopt;
}

PublicDocument PublicDocClient::_documentFrom(PublicDocumentType type,
                                              const PublicDocTransportResponse& response) {
  // Checked before decoding, so an error page in some other format still reports its HTTP status.
  if (response.statusCode < 200 || response.statusCode > 299)
    throw PublicDocException(QStringLiteral("文档加载失败：HTTP %1").arg(response.statusCode));
  Json answer;
  try {
    answer = MivoCodec::decodeMap(response.bytes);
  } catch (...) {
    throw PublicDocException(kBadFormat);
  }
  const auto success = answer.find("success");
  // Only a boolean false is a refusal; a missing or non-boolean "success" goes on to the checks of
  // "data".
  if (success != answer.end() && success->is_boolean() && !success->get<bool>())
    throw PublicDocException(
        _responseMessage(answer).value_or(QStringLiteral("文档服务暂时不可用。")));
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) throw PublicDocException(kBadFormat);
  const auto id = data->find("id");
  if (id == data->end() || id->is_null())
    throw PublicDocException(QStringLiteral("文档内容与请求不匹配。"));
  if (!id->is_number()) throw NotANumber();
  // The fraction is dropped before comparing: an id sent as 20.0 or 20.7 becomes 20 and matches
  // the privacy policy, while 21 does not.
  const double value =
      id->is_number_float() ? std::trunc(id->get<double>()) : double(id->get<qint64>());
  if (value != double(publicDocumentId(type)))
    throw PublicDocException(QStringLiteral("文档内容与请求不匹配。"));
  const QString title = textOf(*data, "title").value_or(QString()).trimmed();
  if (title.isEmpty()) throw PublicDocException(kBadFormat);
  const QString content = textOf(*data, "content").value_or(QString()).trimmed();
  if (content.isEmpty()) throw PublicDocException(QStringLiteral("文档内容为空。"));
  return PublicDocument{type, title, content};
}

QFuture<PublicDocument> PublicDocClient::fetch(PublicDocumentType type) const {
  const MsgApiConfig config = _config.current();
  const QString base = config.baseUrl.trimmed();
  if (base.isEmpty()) {
    return QtFuture::makeExceptionalFuture<PublicDocument>(
        std::make_exception_ptr(PublicDocException(QStringLiteral("请先配置服务地址。"))));
  }
  QUrl url(base);
  // Replaces the whole path of the base address: a base with the path /api and the query x=1 ends
  // as /pub/doc/20 on the same host and port, because the query and fragment are cleared below.
  url.setPath(QStringLiteral("/pub/doc/%1").arg(publicDocumentId(type)));
  url.setQuery(QString());
  url.setFragment(QString());
  QFuture<PublicDocTransportResponse> sent;
  // A transport may throw before it returns a future; catching here keeps that failure in the
  // returned future, like the later ones.
  try {
    if (!url.isValid() || url.host().isEmpty()) throw std::invalid_argument("bad address");
    sent = _transport(url, {{"Accept", "application/mivo"}}, config.timeoutMs);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<PublicDocument>(
        std::make_exception_ptr(PublicDocException(kNetwork)));
  }
  // Takes the future itself, so it also runs after a failed send, where result() rethrows the
  // stored exception. It captures just the type, so the client need not live until the answer
  // arrives.
  return sent.then([type](QFuture<PublicDocTransportResponse> f) -> PublicDocument {
    try {
      return _documentFrom(type, f.result());
    } catch (const PublicDocException&) {
      // Must come before the catch-all, which would replace the specific message with the network
      // one.
      throw;
    } catch (const MsgApiHttpError& e) {
      throw PublicDocException(e.kind() == MsgApiHttpError::Kind::timeout ? kTimeout : kNetwork);
    } catch (...) {
      throw PublicDocException(kNetwork);
    }
  });
}

}  // namespace terrakit
