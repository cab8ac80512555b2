#pragma once
// Client of the maker's upload service: a file goes up as Base64 and comes back as the
// attachment record that a feedback carries. Bodies are MIVO-encoded; answers are read like the
// support service's. Every failure is an OssUploadException with a user-facing message.
#include "core/app_clock.h"
#include "core/json.h"
#include "core/msg_api/msg_api_config.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <exception>
#include <string>
#include "core/error.h"

namespace terrakit {

class OssUploadException : public ErrorOf<OssUploadException> {
public:
  explicit OssUploadException(QString message) : ErrorOf(std::move(message), ErrorKind::network) {}
};

// One uploaded file.
struct OssUploadResult {
  QString name;  // the object key in the storage
  QString url;   // the public URL built from the key
  QString bucket;
  QString filename;  // as the caller gave it
  QString mime;      // as the caller gave it
  qint64 size = 0;   // bytes uploaded

  // "bucket", "name", "url", "filename" (when non-empty), "mime" (when non-empty), "size".
  Json attachmentJson() const;
  // The object key is "name", else "key"; a blank key fails with "上传返回文件路径为空。".
  static OssUploadResult fromJson(const Json& data, const QString& filename, const QString& mime,
                                  qint64 size, const QString& bucket,
                                  const QString& publicFileBaseUrl);
};

// The public URL of an object key: the file base URL without trailing "/", "/", and the key
// with "\" turned into "/", leading "/" dropped and each segment percent-encoded.
QString buildPublicOssUrl(const QString& key, const QString& publicFileBaseUrl);
QString buildPublicOssUrl(const QString& key);  // on the configured public file base URL
// The media type of a file name's extension (case-insensitive); "application/octet-stream"
// for others.
QString mimeTypeFromFilename(const QString& filename);

class OssUploadClient {
public:
  // `clock` runs the connect and head time limits (nullptr: the current app clock).
  OssUploadClient(MsgApiConfig config, QString publicFileBaseUrl, QString bucket,
                  AppClock* clock = nullptr);
  // On the process-wide configuration and this build's bucket.
  static OssUploadClient fromConfig();
  // The bucket this build was configured with (TERRAKIT_STORAGE_BUCKET).
  static QString builtInBucket();

  QFuture<OssUploadResult> uploadBytes(const QString& accessToken, const QByteArray& bytes,
                                       const QString& filename, const QString& mime,
                                       const QString& dir = QStringLiteral("feedback")) const;
  // A blank `dir` uploads into "uploads".
  QFuture<OssUploadResult> uploadBase64(const QString& accessToken, const QString& base64,
                                        const QString& filename, const QString& mime, qint64 size,
                                        const QString& dir = QStringLiteral("feedback")) const;

  const QString& bucket() const { return _bucket; }

private:
  QFuture<Json> _post(const QString& path, const QString& token, const Json& body) const;

  MsgApiConfig _config;
  QString _publicFileBaseUrl;
  QString _bucket;
  AppClock* _clock;
};

}  // namespace terrakit
