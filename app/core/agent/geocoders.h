#pragma once
// Place names to points and boxes for the assistant's locate-place tool: an offline gazetteer
// of Chinese administrative places shipped with the application, then the public OSM geocoding
// service. The first geocoder that finds something answers.
#include "core/error.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace terrakit {

struct GeoPlace {
  QString displayName;
  double lng = 0;
  double lat = 0;
  std::optional<std::array<double, 4>> boundsWgs84;  // [west, south, east, north]
};

class GeocodeException : public ErrorOf<GeocodeException> {
public:
  explicit GeocodeException(QString message) : ErrorOf(std::move(message), ErrorKind::network) {}
  // "GeocodeException: " followed by the message.
  QString toString() const { return QStringLiteral("GeocodeException: ") + message(); }
};

class Geocoder : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  // Places for the query, best first, at most `limit` of them. Runs on the UI thread's event
  // loop; the future may end after the geocoder is gone only by being cancelled.
  virtual QFuture<QList<GeoPlace>> search(const QString& query, int limit) = 0;
};

// Chinese administrative places from a JSON asset: {"places": [{"name", "level", "lng", "lat",
// "parent"}, ...]}. Read once, on the first search; a missing or broken asset (one entry with a
// "lng" or "lat" that is not a number is enough) leaves it without places for good.
class OfflineGazetteerGeocoder : public Geocoder {
  Q_OBJECT
public:
  static QString defaultAssetPath();  // the asset shipped in the application's resources

  explicit OfflineGazetteerGeocoder(QString assetPath = defaultAssetPath(),
                                    QObject* parent = nullptr);
  ~OfflineGazetteerGeocoder() override;
  // Never fails: no asset means no places.
  QFuture<QList<GeoPlace>> search(const QString& query, int limit) override;

  struct Entry {
    QString name;
    QString level;
    double lng = 0;
    double lat = 0;
    std::optional<QString> parent;
  };
  // The text with the first administrative suffix that is shorter than it and ends it removed.
  static QString stripSuffix(const QString& text);
  // The entries of an asset's text; nothing when the asset cannot be used.
  static std::optional<std::vector<Entry>> parseAsset(const QByteArray& bytes);
  // The search itself, over loaded entries.
  static QList<GeoPlace> match(const std::vector<Entry>& entries, const QString& query, int limit);

private:
  using Entries = std::shared_ptr<const std::vector<Entry>>;
  QString _assetPath;
  std::optional<QFuture<Entries>> _entries;
};

// The public OSM geocoding service ("/search" on AgentNetConfig's osmGeocoderHost), limited to
// China and Chinese names. Failures are GeocodeException.
class NominatimGeocoder : public Geocoder {
  Q_OBJECT
public:
  explicit NominatimGeocoder(QObject* parent = nullptr);
  ~NominatimGeocoder() override;
  QFuture<QList<GeoPlace>> search(const QString& query, int limit) override;

  static constexpr qint64 kConnectTimeoutMs = 8'000;
  // The places of an answer body (a JSON list); throws GeocodeException for bytes that are not
  // UTF-8 JSON.
  static QList<GeoPlace> parseAnswer(const QByteArray& body, int limit);

private:
  QNetworkAccessManager* _network();
  QNetworkAccessManager* _nam = nullptr;  // made on first use, kept for the geocoder's life
};

// Asks its geocoders in order; the first non-empty answer wins, failures count as no answer.
class CompositeGeocoder : public Geocoder {
  Q_OBJECT
public:
  explicit CompositeGeocoder(std::vector<std::unique_ptr<Geocoder>> geocoders,
                             QObject* parent = nullptr);
  ~CompositeGeocoder() override;
  // The offline gazetteer of the shipped asset, then the OSM geocoding service.
  static std::unique_ptr<CompositeGeocoder> standard();
  // Never fails: the empty list when no geocoder found anything.
  QFuture<QList<GeoPlace>> search(const QString& query, int limit) override;

private:
  std::vector<std::unique_ptr<Geocoder>> _geocoders;
};

}  // namespace terrakit
