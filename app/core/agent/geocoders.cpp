/*
 * Answers place-name queries through geocoders that share one asynchronous interface. The
 * composite asks its members in turn and moves on when one throws, fails or finds nothing. The
 * offline member loads its gazetteer on a worker pool at the first search, then scores the names
 * in memory. The online member builds a URL, hands it to a request object that deletes itself when
 * done, and parses the body that object has collected. Both produce the same place type, with
 * boxes as west, south, east, north.
 */
#include "core/agent/geocoders.h"

#include "core/agent/agent_net_config.h"
#include "core/app_clock.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/bounded_json.h"
#include "core/json.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Tried in this order; the first that fits wins.
const QStringList& adminSuffixes() {
  // Longer suffixes must stand before the shorter ones they end with. "广西壮族自治区" becomes "广西"; with
  // "区" tried first it would become "广西壮族自治" and no longer equal a query for "广西".
  static const QStringList suffixes = {
      QStringLiteral("维吾尔自治区"), QStringLiteral("壮族自治区"), QStringLiteral("回族自治区"),
      QStringLiteral("特别行政区"),   QStringLiteral("自治州"),     QStringLiteral("自治县"),
      QStringLiteral("地区"),         QStringLiteral("自治区"),     QStringLiteral("省"),
      QStringLiteral("市"),           QStringLiteral("区"),         QStringLiteral("县"),
      QStringLiteral("州"),           QStringLiteral("盟"),         QStringLiteral("旗"),
      QStringLiteral("镇"),           QStringLiteral("乡")};
  return suffixes;
}

// Full width and height of a place's box, degrees.
double boxSize(const QString& level) {
  // These are rough sizes by level, since the gazetteer holds only a point for each place; an
  // unlisted level gets 0.5.
  if (level == QLatin1String("province")) return 4.0;
  if (level == QLatin1String("city")) return 1.2;
  if (level == QLatin1String("district")) return 0.35;
  if (level == QLatin1String("town")) return 0.12;
  return 0.5;
}

// Breaks ties between equally scored matches in match(): a lower rank, meaning a larger area,
// comes first.
int levelRank(const QString& level) {
  if (level == QLatin1String("province")) return 0;
  if (level == QLatin1String("city")) return 1;
  if (level == QLatin1String("district")) return 2;
  if (level == QLatin1String("town")) return 3;
  return 4;
}

// The text form of a JSON value: a text as it is, anything else as its JSON.
QString textForm(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  return fromStd(value.dump());
}

// A present, non-null member's text form; nothing when missing or null.
std::optional<QString> textMember(const Json& object, const char* key) {
  const Json* v = jsonField(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return textForm(*v);
}

// Takes a number or a text holding one, so 39.9 and "39.9" give the same result. A JSON null turns
// into the text "null", fails to parse and so counts as missing.
std::optional<double> decimal(const Json* value) {
  if (!value) return std::nullopt;
  bool ok = false;
  const double d = textForm(*value).trimmed().toDouble(&ok);
  // A place at an infinite or undefined point cannot be shown.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

const QString kRequestFailed = QStringLiteral("地理编码请求失败：");

QString strictUtf8(const QByteArray& bytes, bool* ok) {
  // Stateless makes a sequence cut off at the end of the bytes an error, where a stateful decoder
  // would wait for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  // decode() returns a lazy object, and the bytes are decoded on its conversion to QString. The
  // error flag therefore means something only after this line.
  QString text = decoder.decode(bytes);
  *ok = !decoder.hasError();
  return text;
}

// "https://<host>", or the origin itself when the setting carries a scheme.
QString originOf(const QString& host) {
  const QString h = host.trimmed();
  if (h.isEmpty()) return {};
  if (h.contains(QLatin1String("://"))) return h.endsWith(QLatin1Char('/')) ? h.chopped(1) : h;
  return QStringLiteral("https://") + h;
}

// Every value percent-encoded whole, so no query text can add or change a parameter.
QByteArray queryString(const QList<QPair<QString, QString>>& items) {
  QByteArray out;
  for (const auto& [key, value] : items) {
    if (!out.isEmpty()) out += '&';
    // For example, the text "a&b" under the key q gives "q=a%26b", still one parameter.
    out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
  }
  return out;
}

// One request of the online geocoder: a limit to connect, the body read whole up to a bound.
class NominatimRequest : public QObject {
public:
  // The geocoder is the parent, so a request still running is destroyed along with it. The limit
  // is kept only for parsing the answer.
  NominatimRequest(QObject* owner, AppClock* clock, int limit)
      : QObject(owner), _connectTimer(clock), _limit(limit) {}

  QFuture<QList<GeoPlace>> future() const { return _result.future(); }

  void start(QNetworkAccessManager* nam, const QNetworkRequest& request) {
    _reply = nam->get(request);
    _reply->setReadBufferSize(1024 * 1024);  // no read-ahead past the body bound
    // Covers the connecting phase only. Whichever comes first of requestSent and metaDataChanged
    // stops it, so a slow answer is not cut off by this timer.
    _connectTimer.start(NominatimGeocoder::kConnectTimeoutMs, [this] {
      _fail(GeocodeException(kRequestFailed + QStringLiteral("连接超时。")));
    });
    connect(_reply, &QNetworkReply::requestSent, this, [this] { _connectTimer.stop(); });
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { _connectTimer.stop(); });
    connect(_reply, &QNetworkReply::readyRead, this, [this] { _onReadyRead(); });
    connect(_reply, &QNetworkReply::finished, this, [this] { _onFinished(); });
  }

private:
  void _onReadyRead() {
    if (_done || !_reply) return;
    // The size is checked after appending, so the body can pass the bound by what one read brings
    // before the request is failed.
    _body += _reply->readAll();
    if (_body.size() > kMaxBodyBytes)
      _fail(GeocodeException(kRequestFailed + QStringLiteral("响应超过 16 MiB。")));
  }

  void _onFinished() {
    if (_done || !_reply) return;
    _connectTimer.stop();
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = _reply->error();
    // Qt's error codes below 200 are connection and proxy failures, reported with Qt's own text. A
    // 404 arrives as code 203 with a valid status, so it passes here and is reported by its HTTP
    // number below.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < 200))
      return _fail(GeocodeException(kRequestFailed + _reply->errorString()));
    // Takes the bytes still buffered when the reply finishes. That last read can break the size
    // bound and end the request, hence the second look at _done.
    _onReadyRead();
    if (_done) return;
    if (status.toInt() != 200)
      return _fail(GeocodeException(QStringLiteral("地理编码服务返回 HTTP ") +
                                    QString::number(status.toInt())));
    try {
      // Parsing comes before _done is set. If parseAnswer threw with the flag already set, _fail
      // would return at once and the future would never get a result.
      QList<GeoPlace> places = NominatimGeocoder::parseAnswer(_body, _limit);
      _done = true;
      _result.complete(std::move(places));
      _close();
    } catch (const GeocodeException& e) {
      _fail(e);
    }
  }

  // The first outcome wins: the timer, the size check and the finished handler can each come here,
  // but a future takes only one result.
  void _fail(const GeocodeException& e) {
    if (_done) return;
    _done = true;
    _result.fail(std::make_exception_ptr(e));
    _close();
  }

  void _close() {
    _connectTimer.stop();
    if (_reply) {
      // Disconnecting comes first because abort() emits finished itself, which would call back
      // into _onFinished. Both objects go through deleteLater, as this code can be running inside
      // one of the reply's own signals.
      _reply->disconnect(this);
      _reply->abort();
      _reply->deleteLater();
    }
    deleteLater();
  }

  static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
  Completer<QList<GeoPlace>> _result;
  // The reply is a child of the network manager and may be destroyed before this object; the
  // pointer then turns null, which the handlers check.
  QPointer<QNetworkReply> _reply;
  AppTimer _connectTimer;
  QByteArray _body;
  int _limit;
  bool _done = false;
};

}  // namespace

// ---- offline gazetteer ----

QString OfflineGazetteerGeocoder::defaultAssetPath() {
  return QStringLiteral(":/assets/data/cn_gazetteer.json");
}

OfflineGazetteerGeocoder::OfflineGazetteerGeocoder(QString assetPath, QObject* parent)
    : Geocoder(parent), _assetPath(std::move(assetPath)) {}

OfflineGazetteerGeocoder::~OfflineGazetteerGeocoder() = default;

QString OfflineGazetteerGeocoder::stripSuffix(const QString& text) {
  // The length test keeps a text that is nothing but a suffix, so "市" stays "市". At most one
  // suffix is removed: "朝阳区" becomes "朝阳".
  for (const QString& suffix : adminSuffixes())
    if (suffix.size() < text.size() && text.endsWith(suffix)) return text.chopped(suffix.size());
  return text;
}

std::optional<std::vector<OfflineGazetteerGeocoder::Entry>> OfflineGazetteerGeocoder::parseAsset(
    const QByteArray& bytes) {
  Json root;
  try {
    root = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const Json* places = jsonField(root, "places");
  if (!places || !places->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  for (const Json& element : *places) {
    // An element that is not an object is only skipped, unlike a bad coordinate, which rejects the
    // asset.
    if (!element.is_object()) continue;
    Entry e;
    e.name = textMember(element, "name").value_or(QString());
    // An entry without a level counts as a city, which decides both its rank and the size of its
    // box.
    e.level = textMember(element, "level").value_or(QStringLiteral("city"));
    e.parent = textMember(element, "parent");
    for (auto [key, slot] : {std::pair{"lng", &e.lng}, std::pair{"lat", &e.lat}}) {
      const Json* v = jsonField(element, key);
      if (!v) continue;
      // One bad coordinate makes the whole asset suspect.
      if (!v->is_number()) return std::nullopt;
      *slot = v->get<double>();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

QList<GeoPlace> OfflineGazetteerGeocoder::match(const std::vector<Entry>& entries,
                                                const QString& query, int limit) {
  // Scores each entry by its best kind of match: the exact name, the same name without suffixes, a
  // name starting with the query, a name containing it. For "吉林" both "吉林省" and "吉林市" score 80,
  // and the rank then puts the province first. A query of one character can match only in the
  // first two ways, since as a part of names it would hit far too many.
  const QString q = query.trimmed();
  if (q.isEmpty() || limit <= 0) return {};
  const QString s = stripSuffix(q);
  // Points into the caller's entries, which stay unchanged and alive for the whole call, so
  // nothing is copied before the limit is applied.
  struct Match {
    int score;
    int rank;
    const Entry* entry;
  };
  std::vector<Match> matches;
  for (const Entry& e : entries) {
    int score = 0;
    if (e.name == q)
      score = 100;
    else if (!s.isEmpty() && stripSuffix(e.name) == s)
      score = 80;
    else if (q.size() >= 2 && e.name.startsWith(q))
      score = 60;
    else if (q.size() >= 2 && e.name.contains(q))
      score = 40;
    if (score > 0) matches.push_back({score, levelRank(e.level), &e});
  }
  // The stable sort keeps entries of equal score and rank in the order of the asset, so the same
  // query gives the same list.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.score != b.score ? a.score > b.score : a.rank < b.rank;
  });
  QList<GeoPlace> out;
  for (const Match& m : matches) {
    // The limit is applied after sorting; stopping the scan early instead could lose a better
    // match further down the asset.
    if (out.size() >= limit) break;
    const Entry& e = *m.entry;
    GeoPlace p;
    p.displayName =
        e.parent && !e.parent->isEmpty() ? *e.parent + QLatin1Char(' ') + e.name : e.name;
    p.lng = e.lng;
    p.lat = e.lat;
    // The point is the centre of the box: a district at 116.0, 40.0 gets 115.825 to 116.175 by
    // 39.825 to 40.175.
    const double half = boxSize(e.level) / 2;
    p.boundsWgs84 = std::array<double, 4>{e.lng - half, e.lat - half, e.lng + half, e.lat + half};
    out.append(std::move(p));
  }
  return out;
}

QFuture<QList<GeoPlace>> OfflineGazetteerGeocoder::search(const QString& query, int limit) {
  // The future itself is stored before loading ends, so searches that arrive meanwhile wait for
  // the same load instead of starting another. The worker gets a copy of the path and does not
  // touch this object.
  if (!_entries) {
    // Read once; a failure leaves no entries and is not tried again.
    _entries = QtConcurrent::run(&workPool(), [path = _assetPath]() -> Entries {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return std::make_shared<const std::vector<Entry>>();
      auto parsed = parseAsset(file.readAll());
      return std::make_shared<const std::vector<Entry>>(parsed ? std::move(*parsed)
                                                               : std::vector<Entry>{});
    });
  }
  Completer<QList<GeoPlace>> done;
  // Query and limit are captured by value because this runs after search() has returned, when the
  // caller's string may be gone.
  whenFinished(*_entries, this, [done, query, limit](const QFuture<Entries>& f) {
    const std::optional<Entries> entries = resultOf(f);
    done.complete(entries && *entries ? match(**entries, query, limit) : QList<GeoPlace>{});
  });
  return done.future();
}

// ---- OSM geocoding service ----

NominatimGeocoder::NominatimGeocoder(QObject* parent) : Geocoder(parent) {}

NominatimGeocoder::~NominatimGeocoder() = default;

QNetworkAccessManager* NominatimGeocoder::_network() {
  if (!_nam) _nam = new QNetworkAccessManager(this);
  return _nam;
}

QList<GeoPlace> NominatimGeocoder::parseAnswer(const QByteArray& body, int limit) {
  bool ok = false;
  const QString text = strictUtf8(body, &ok);
  if (!ok) throw GeocodeException(kRequestFailed + QStringLiteral("响应不是有效的 UTF-8 文本。"));
  Json root;
  try {
    root = parseBoundedJson(text.toStdString());
  } catch (const std::exception& e) {
    throw GeocodeException(kRequestFailed + QString::fromUtf8(e.what()));
  }
  QList<GeoPlace> places;
  // Valid JSON that is not a list, such as an object describing an error, means no places here and
  // is not a failure.
  if (!root.is_array()) return places;
  for (const Json& element : root) {
    // Counts places kept, so elements skipped for lack of a usable point do not use up the limit.
    if (places.size() >= limit) break;
    if (!element.is_object()) continue;
    const std::optional<double> lat = decimal(jsonField(element, "lat"));
    const std::optional<double> lon = decimal(jsonField(element, "lon"));
    if (!lat || !lon) continue;
    GeoPlace p;
    p.lat = *lat;
    p.lng = *lon;
    p.displayName = textMember(element, "display_name").value_or(QString());
    // The service gives [south, north, west, east].
    if (const Json* box = jsonField(element, "boundingbox");
        box && box->is_array() && box->size() == 4) {
      std::array<std::optional<double>, 4> v;
      for (size_t i = 0; i < 4; ++i) v[i] = decimal(&(*box)[i]);
      // All four sides must be numbers, otherwise the place keeps its point and goes without a
      // box. [39.4, 41.1, 115.4, 117.5] is stored as [115.4, 39.4, 117.5, 41.1].
      if (v[0] && v[1] && v[2] && v[3])
        p.boundsWgs84 = std::array<double, 4>{*v[2], *v[0], *v[3], *v[1]};
    }
    places.append(std::move(p));
  }
  return places;
}

QFuture<QList<GeoPlace>> NominatimGeocoder::search(const QString& query, int limit) {
  const QString q = query.trimmed();
  // A blank query ends here with an empty list and sends no request.
  if (q.isEmpty()) return QtFuture::makeReadyFuture(QList<GeoPlace>{});
  const AgentNetConfig& config = AgentNetConfig::instance();
  const QString origin = originOf(config.osmGeocoderHost);
  QUrl url(origin + QStringLiteral("/search"));
  // The items are already percent-encoded, so strict mode is used to take them as they stand.
  url.setQuery(QString::fromLatin1(
                   queryString({{QStringLiteral("q"), q},
                                {QStringLiteral("format"), QStringLiteral("jsonv2")},
                                {QStringLiteral("limit"), QString::number(limit)},
                                {QStringLiteral("addressdetails"), QStringLiteral("0")},
                                {QStringLiteral("countrycodes"), QStringLiteral("cn")},
                                {QStringLiteral("accept-language"), QStringLiteral("zh-CN")}})),
               QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (origin.isEmpty() || !url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return QtFuture::makeExceptionalFuture<QList<GeoPlace>>(std::make_exception_ptr(
        GeocodeException(kRequestFailed + QStringLiteral("网络不可达或服务未启动（连接失败）。"))));
  }
  QNetworkRequest request(url);
  request.setRawHeader("user-agent", config.userAgent.toUtf8());
  request.setRawHeader("accept", "application/json");
  request.setRawHeader("accept-language", "zh-CN");
  auto* job = new NominatimRequest(this, config.clock, limit);
  // The future is taken before the start; from then on the job looks after its own end through
  // _close.
  QFuture<QList<GeoPlace>> f = job->future();
  job->start(_network(), request);
  return f;
}

// ---- composite ----

CompositeGeocoder::CompositeGeocoder(std::vector<std::unique_ptr<Geocoder>> geocoders,
                                     QObject* parent)
    : Geocoder(parent), _geocoders(std::move(geocoders)) {}

CompositeGeocoder::~CompositeGeocoder() = default;

std::unique_ptr<CompositeGeocoder> CompositeGeocoder::standard() {
  std::vector<std::unique_ptr<Geocoder>> geocoders;
  // The order matters: a name found in the gazetteer needs no network request.
  geocoders.push_back(std::make_unique<OfflineGazetteerGeocoder>());
  geocoders.push_back(std::make_unique<NominatimGeocoder>());
  return std::make_unique<CompositeGeocoder>(std::move(geocoders));
}

namespace {

// Asks geocoder `i` and, when it has nothing, the next one.
void askFrom(CompositeGeocoder* owner, const std::vector<std::unique_ptr<Geocoder>>& geocoders,
             size_t i, const QString& query, int limit, const Completer<QList<GeoPlace>>& done) {
  // The empty list is reported only here, past the last geocoder; a composite without geocoders
  // arrives at once.
  if (i >= geocoders.size()) return done.complete({});
  QFuture<QList<GeoPlace>> f;
  // A search that throws right away is treated like one whose future fails: the next geocoder is
  // asked.
  try {
    f = geocoders[i]->search(query, limit);
  } catch (...) {
    return askFrom(owner, geocoders, i + 1, query, limit, done);
  }
  // The vector is the owner's member and is captured by reference, so this must not run once the
  // owner is gone; the owner is passed along for that reason. The query is copied, as each step
  // outlives the call that started it.
  whenFinished(f, owner, [owner, &geocoders, i, query, limit, done](const auto& finished) {
    std::optional<QList<GeoPlace>> places = resultOf(finished);
    if (places && !places->isEmpty()) return done.complete(std::move(*places));
    askFrom(owner, geocoders, i + 1, query, limit, done);
  });
}

}  // namespace

QFuture<QList<GeoPlace>> CompositeGeocoder::search(const QString& query, int limit) {
  Completer<QList<GeoPlace>> done;
  // One completer travels down the whole chain, so the returned future ends once, whichever
  // geocoder answers.
  askFrom(this, _geocoders, 0, query, limit, done);
  return done.future();
}

}  // namespace terrakit
