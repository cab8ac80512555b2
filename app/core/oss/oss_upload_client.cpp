/*
 * Uploads a file as base64 text inside a MIVO body and turns the answer into a result with a
 * public URL. uploadBytes encodes and passes on to uploadBase64, which checks its input, builds
 * the body and sends it through _post. _post maps transport, status and service failures to
 * OssUploadException, and the continuation in uploadBase64 reads the stored key from "data". The
 * URL is then put together locally from that key and the public base address, while file name,
 * type, size and bucket come from the caller's side and not from the answer.
 */
#include "core/oss/oss_upload_client.h"

#include "build_config.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "core/msg_api/msg_api_support_client.h"

#include <QHash>
#include <QUrl>

namespace terrakit {

namespace {

// Failures found before sending come back as a failed future instead of a throw, so callers meet
// them in the same place as network failures.
template <typename T>
QFuture<T> failWith(const QString& message) {
  return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(OssUploadException(message)));
}

// A missing value and one that is not a text both give an empty string, which lets fromJson move
// on from "name" to "key".
QString textOf(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_string() ? fromStd(v->get<std::string>()) : QString();
}

}  // namespace

// ---- Results and helpers -------------------------------------------------------------------

Json OssUploadResult::attachmentJson() const {
  Json j = Json::object();
  j["bucket"] = toStd(bucket);
  j["name"] = toStd(name);
  j["url"] = toStd(url);
  // File name and type are left out when empty, so a reader of the attachment must expect them to
  // be absent; the size is always written, even when 0.
  if (!filename.isEmpty()) j["filename"] = toStd(filename);
  if (!mime.isEmpty()) j["mime"] = toStd(mime);
  j["size"] = size;
  return j;
}

OssUploadResult OssUploadResult::fromJson(const Json& data, const QString& filename,
                                          const QString& mime, qint64 size, const QString& bucket,
                                          const QString& publicFileBaseUrl) {
  QString key = textOf(data, "name");
  if (key.isEmpty()) key = textOf(data, "key");
  if (key.trimmed().isEmpty()) throw OssUploadException(QStringLiteral("上传返回文件路径为空。"));
  OssUploadResult r;
  r.name = key;
  // The URL is always built from the key; a "url" in the answer is not trusted.
  r.url = buildPublicOssUrl(key, publicFileBaseUrl);
  r.bucket = bucket;
  r.filename = filename;
  r.mime = mime;
  r.size = size;
  return r;
}

QString buildPublicOssUrl(const QString& key, const QString& publicFileBaseUrl) {
  QString base = publicFileBaseUrl.trimmed();
  while (base.endsWith(u'/')) base.chop(1);
  QString k = key.trimmed();
  // Backslashes are converted before the leading slashes are stripped, so a key that starts with a
  // backslash loses it too. The key "\a b\c.png" becomes "/a b/c.png", then "a b/c.png", and ends
  // as "a%20b/c.png" after the base and one slash.
  k.replace(u'\\', u'/');
  qsizetype lead = 0;
  while (lead < k.size() && k.at(lead) == u'/') ++lead;
  k = k.mid(lead);
  // Encoding goes segment by segment because encoding the whole key would turn its slashes into
  // %2F. The key is taken as unencoded: a "%20" already in it becomes "%2520".
  QStringList segments = k.split(u'/');
  for (QString& s : segments) {
    // As a URI component: letters, digits and -_.!~*'() stay as they are.
    s = QString::fromLatin1(QUrl::toPercentEncoding(s, "!*'()"));
  }
  return base + u'/' + segments.join(u'/');
}

QString buildPublicOssUrl(const QString& key) {
  return buildPublicOssUrl(key, MsgApiConfig::instance().publicFileBaseUrl);
}

QString mimeTypeFromFilename(const QString& filename) {
  static const QHash<QString, QString> types = {
      {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("png"), QStringLiteral("image/png")},
      {QStringLiteral("gif"), QStringLiteral("image/gif")},
      {QStringLiteral("webp"), QStringLiteral("image/webp")},
      {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
      {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
      {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
      {QStringLiteral("txt"), QStringLiteral("text/plain")},
      {QStringLiteral("csv"), QStringLiteral("text/csv")},
      {QStringLiteral("zip"), QStringLiteral("application/zip")},
      {QStringLiteral("json"), QStringLiteral("application/json")},
      {QStringLiteral("doc"), QStringLiteral("application/msword")},
      {QStringLiteral("docx"),
       QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
      {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
      {QStringLiteral("xlsx"),
       QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
      {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
      {QStringLiteral("pptx"),
       QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
      {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
      {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
  };
  // Only the part after the last dot counts, in lower case: "report.v2.PDF" gives "pdf" and so
  // application/pdf. A name without a dot, with a dot at its end or with an extension not in the
  // table gets the general binary type.
  const qsizetype dot = filename.lastIndexOf(u'.');
  if (dot < 0) return QStringLiteral("application/octet-stream");
  return types.value(filename.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

// ---- Client --------------------------------------------------------------------------------

OssUploadClient::OssUploadClient(MsgApiConfig config, QString publicFileBaseUrl, QString bucket,
                                 AppClock* clock)
    : _config(std::move(config)),
      _publicFileBaseUrl(std::move(publicFileBaseUrl)),
      _bucket(std::move(bucket)),
      _clock(clock) {}

QString OssUploadClient::builtInBucket() { return QString::fromUtf8(TERRAKIT_STORAGE_BUCKET); }

OssUploadClient OssUploadClient::fromConfig() {
  const MsgApiConfig& c = MsgApiConfig::instance();
  return OssUploadClient(c, c.publicFileBaseUrl, builtInBucket());
}

QFuture<Json> OssUploadClient::_post(const QString& path, const QString& token,
                                     const Json& body) const {
  // One snapshot supplies both the address and the time limit of this request.
  const MsgApiConfig config = _config.current();
  const QString base = config.baseUrl.trimmed();
  if (base.isEmpty()) return failWith<Json>(QStringLiteral("请先配置服务地址。"));
  QUrl url(base);
  url.setPath(path);
  MsgApiHttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"content-type", "application/mivo"},
                 {"authorization", "Bearer " + token.toUtf8()}};
  // Encoding can throw, and it runs before any future exists, so the error is turned into a failed
  // future here.
  try {
    req.payload = MivoCodec::encode(body);
  } catch (const std::exception& e) {
    return failWith<Json>(QStringLiteral("文件上传失败：") + QString::fromUtf8(e.what()));
  }
  req.timeoutMs = config.timeoutMs;
  req.clock = _clock;
  // Takes the future and not the response, so that it also runs after a failed send; result() then
  // rethrows inside the try block. Nothing of the client is captured.
  return MsgApiHttp::send(std::move(req)).then([](QFuture<MsgApiHttpResponse> f) -> Json {
    try {
      const MsgApiHttpResponse r = f.result();
      // Decoded before the status is checked, because the answer to a failed request may carry the
      // message shown to the user.
      Json answer = MsgApiSupportClient::_decodeBody(r.body, r.contentType);
      if (r.status == 401) throw OssUploadException(QStringLiteral("登录状态已过期，请重新登录。"));
      if (r.status < 200 || r.status > 299) {
        throw OssUploadException(MsgApiSupportClient::_message(answer).value_or(
            QStringLiteral("文件上传失败：HTTP %1").arg(r.status)));
      }
      const Json* success = jsonField(answer, "success");
      // A 2xx answer can still be a refusal, but only through a boolean false; without a "success"
      // field the answer is accepted.
      if (success && success->is_boolean() && !success->get<bool>()) {
        throw OssUploadException(
            MsgApiSupportClient::_message(answer).value_or(QStringLiteral("文件上传失败。")));
      }
      return answer;
    } catch (const OssUploadException&) {
      // Passed on first, since a handler further down would wrap the finished message in a second
      // prefix.
      throw;
    } catch (const MsgApiHttpError& e) {
      if (e.kind() == MsgApiHttpError::Kind::timeout)
        throw OssUploadException(QStringLiteral("文件上传超时，请稍后重试。"));
      throw OssUploadException(QStringLiteral("文件上传失败：") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      throw OssUploadException(QStringLiteral("文件上传失败：") + QString::fromUtf8(e.what()));
    } catch (...) {
      throw OssUploadException(QStringLiteral("文件上传失败：未知错误"));
    }
  });
}

QFuture<OssUploadResult> OssUploadClient::uploadBytes(const QString& accessToken,
                                                      const QByteArray& bytes,
                                                      const QString& filename, const QString& mime,
                                                      const QString& dir) const {
  // The size is that of the raw bytes, not of the encoded text: 3 bytes become 4 base64
  // characters, yet 3 is recorded.
  return uploadBase64(accessToken, QString::fromLatin1(bytes.toBase64()), filename, mime,
                      bytes.size(), dir);
}

// The size is taken as the caller gives it and is not compared with the decoded length; it ends up
// in the result and its attachment JSON. Token and content are trimmed first, so blank ones fail
// here without a request.
QFuture<OssUploadResult> OssUploadClient::uploadBase64(const QString& accessToken,
                                                       const QString& base64,
                                                       const QString& filename, const QString& mime,
                                                       qint64 size, const QString& dir) const {
  const QString token = accessToken.trimmed();
  if (token.isEmpty()) return failWith<OssUploadResult>(QStringLiteral("请先登录后再上传文件。"));
  const QString content = base64.trimmed();
  if (content.isEmpty()) return failWith<OssUploadResult>(QStringLiteral("上传内容为空。"));
  const QString folder = dir.trimmed().isEmpty() ? QStringLiteral("uploads") : dir.trimmed();
  const QString name = filename.trimmed();

  Json body = Json::object();
  body["base64"] = toStd(content);
  body["dir"] = toStd(folder);
  if (!name.isEmpty()) body["filename"] = toStd(name);
  // Bucket and public base are fixed before sending and copied into the continuation, so it does
  // not need the client and a settings change during the upload does not alter this result's URL.
  const QString bucket = _bucket;
  // A client of the process-wide configuration follows a changed public file host.
  const QString publicBase =
      _config.followsSettings ? _config.current().publicFileBaseUrl : _publicFileBaseUrl;
  // Takes the plain answer, so a failure from _post skips this step and reaches the caller with
  // its message unchanged.
  return _post(QStringLiteral("/oss/base64"), token, body)
      .then([name, mime, size, bucket, publicBase](const Json& answer) {
        const Json* data = jsonField(answer, "data");
        if (!data || !data->is_object())
          throw OssUploadException(QStringLiteral("上传返回结果为空。"));
        return OssUploadResult::fromJson(*data, name, mime, size, bucket, publicBase);
      });
}

}  // namespace terrakit
