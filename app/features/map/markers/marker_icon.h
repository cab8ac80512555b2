#pragma once
// The symbol of a marker: a preset painted in the marker's colour, or a picture from a web
// address or a local file, or the broken-picture symbol when a picture cannot be had.
//
// Pictures are fetched with limits: web addresses only over http or https, at most 5 MB, with a
// time-out, decoded under an allocation limit; local files only where the assistant may read
// them when the assistant chose the file.
#include "core/app_clock.h"
#include "features/map/markers/map_marker.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <memory>

class QNetworkAccessManager;
class QPainter;

namespace terrakit {

enum class MarkerPictureStatus { loading, ready, broken };

struct MarkerPicture {
  MarkerPictureStatus status = MarkerPictureStatus::loading;
  QImage image;  // set when ready
};

class MarkerPictureCache : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
  static constexpr qint64 kTimeoutMs = 15000;
  // Decoding stops above this much image memory and above this edge length.
  static constexpr int kAllocationLimitMb = 64;
  static constexpr int kMaxEdge = 4096;
  static constexpr int kMaxRedirects = 5;

  static MarkerPictureCache& instance();
  explicit MarkerPictureCache(QObject* parent = nullptr);
  ~MarkerPictureCache() override;

  // The picture of a url or file marker; the first ask starts loading it.
  MarkerPicture picture(const MapMarker& marker);
  // Decodes bytes as a picture within the limits; a null image when they do not hold one.
  static QImage decodeLimited(const QByteArray& bytes);

  void setClock(AppClock* clock) { _clock = clock; }

signals:
  // A picture finished loading (or failed).
  void pictureChanged();

private:
  void startUrl(const QString& key, const QString& url);
  void startFile(const QString& key, const QString& path);
  void finish(const QString& key, QImage image);

  QNetworkAccessManager* _net = nullptr;
  AppClock* _clock = nullptr;
  QHash<QString, MarkerPicture> _pictures;
};

// The marker's symbol in a `size` × `size` square at the device pixel ratio.
QImage buildMarkerIcon(const MapMarker& marker, qreal devicePixelRatio = 1,
                       MarkerPictureCache* cache = nullptr);
// A preset (the "pin" preset for a key that is none) painted in `color`.
QImage markerPresetImage(const QString& key, const QColor& color, double size,
                         qreal devicePixelRatio = 1);
// An outlined picture symbol: a landscape in a rounded frame, grey, stroke 1.8.
void paintBrokenMarkerIcon(QPainter& p, const QRectF& box);
// True for the symbol whose point is its bottom centre.
bool markerAnchorsBottom(const MapMarker& marker);

}  // namespace terrakit
