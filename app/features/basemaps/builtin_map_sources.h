#pragma once
// The built-in online base maps and the installation settings they need: the hosts of the
// three tile services and their access keys. The settings live in a JSON file outside the
// program, readable by its owner only (mode 0600):
//
//   {
//     "tileService":      {"host": "https://…", "token": "<64 lower-case hex digits>"},
//     "wmtsService":      {"host": "https://…", "token": "<32 lower-case hex digits>"},
//     "satelliteService": {"host": "https://…", "accessKey": "<32 hex>", "token": "<32 hex>"}
//   }
//
// at $TERRAKIT_BASEMAP_SERVICES, else <config dir>/terrakit/basemap_services.json. A file that
// others can read, a host that is not https (plain http only on the loopback interface) or a
// key of the wrong form counts as not configured. Keys are never logged or shown: text meant
// for people goes through `mask`.
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "features/basemaps/base_map_source.h"

namespace terrakit {

struct BaseMapServiceSettings {
  QString tileHost;
  QString tileToken;
  QString wmtsHost;
  QString wmtsToken;
  QString satelliteHost;
  QString satelliteAccessKey;
  QString satelliteToken;

  // The settings in the file at `path`; empty ones when it is missing, unreadable, readable by
  // group or others, or malformed. Invalid values are dropped one by one.
  static BaseMapServiceSettings readFile(const QString& path);
  static QString defaultPath();

  // The settings of this run, read once on first use; tests put their own in place.
  static const BaseMapServiceSettings& current();
  static void setCurrentForTesting(std::optional<BaseMapServiceSettings> settings);

  // `text` with every configured key replaced by "****".
  QString mask(QString text) const;

  // Checks used by readFile, public for the tests: an origin "https://host[:port]" (http only
  // for 127.0.0.1, ::1 or localhost), and lower-case hexadecimal of the given length.
  static bool isAcceptableHost(const QString& host);
  static bool isHexKey(const QString& key, int length);
};

// A new list of the seven built-in sources, in their fixed order, completed with the current
// settings; a source whose host or key is missing is listed unavailable.
QList<std::shared_ptr<BaseMapSource>> presetBaseMaps();
QList<std::shared_ptr<BaseMapSource>> presetBaseMaps(const BaseMapServiceSettings& settings);

}  // namespace terrakit
