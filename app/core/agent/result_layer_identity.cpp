/*
 * Gives a computation a repeatable fingerprint and finds the layer that already carries it.
 * agentResultFingerprint hashes the text of agentResultCanonicalText, which writeCanonical builds
 * by walking the arguments; agentLayerIdentity describes a source layer inside those arguments.
 * agentResultMetadata writes the marks that findAgentResultLayer looks for in a snapshot, so the
 * key names in the two must stay the same. A change to the canonical text changes the
 * fingerprints, and layers marked before it no longer match.
 */
#include "core/agent/result_layer_identity.h"

#include "core/json.h"

#include <QList>
#include <QPair>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace terrakit {

namespace {

constexpr quint32 kFnvOffsetBasis = 2166136261u;
constexpr quint32 kFnvPrime = 16777619u;

void writeText(QString& out, const QString& text) { out += jsonString(text); }

// The shortest digits that read back as `v`, placed as decimal text the way a script engine
// prints numbers: plain from 1e-6 up to below 1e21 (a whole number with ".0"), else with an
// exponent ("1e-7", "1.5e+300").
QString realText(double v) {
  // Needs a finite value: the texts of NaN and the infinities have no "e", and std::stoi would
  // throw on them, so writeCanonical handles them before. The shortest scientific form of a double
  // takes at most 24 characters, so the buffer cannot run out.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  const size_t e = s.find('e');
  const int exponent = std::stoi(s.substr(e + 1));
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 1500 gives the digits "15", k = 2 and n = 4, so "1500.0"; 12.5 gives "125", 3 and 2, so
  // "12.5"; 0.05 gives "5", 1 and -1, so "0.05"; 1e-7 gives n = -6 and takes the exponent form.
  // Zero keeps its one digit and becomes "0.0".
  const int k = int(digits.size());
  const int n = exponent + 1;  // v = 0.<digits> × 10^n
  std::string out;
  if (k <= n && n <= 21) {
    out = digits + std::string(size_t(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, size_t(n)) + '.' + digits.substr(size_t(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(size_t(-n), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (k > 1) out += '.' + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return QString::fromLatin1(negative ? "-" + out : out);
}

// Compares code units, so a character above U+FFFF, stored as a surrogate pair, sorts before
// U+E000.
bool utf16Less(const QString& a, const QString& b) {
  return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                      b.utf16() + b.size());
}

// Writes the canonical form of `value`.
void writeCanonical(QString& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += QStringLiteral("null");
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
      return;
    // Signed and unsigned integers of equal value give the same digits, so it does not matter how
    // the number was stored.
    case Json::value_t::number_integer:
      out += QString::number(value.get<qint64>());
      return;
    case Json::value_t::number_unsigned:
      out += QString::number(value.get<quint64>());
      return;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // JSON has no number for NaN or the infinities. Written as texts, they equal the same words
      // passed as text.
      if (std::isnan(d)) {
        writeText(out, QStringLiteral("NaN"));
      } else if (std::isinf(d)) {
        writeText(out, d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
      } else {
        out += realText(d);
      }
      return;
    }
    case Json::value_t::string:
      writeText(out, fromStd(value.get_ref<const std::string&>()).trimmed());
      return;
    case Json::value_t::array: {
      // Order and null elements stay, since a position in a list carries meaning: [1, null] and
      // [1] differ.
      out += QLatin1Char('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += QLatin1Char(',');
        first = false;
        writeCanonical(out, element);
      }
      out += QLatin1Char(']');
      return;
    }
    case Json::value_t::object: {
      // A null value says nothing: the entry goes, as if the key were missing.
      QList<QPair<QString, const Json*>> entries;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_null()) entries.append({fromStd(it.key()), &it.value()});
      }
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
      out += QLatin1Char('{');
      for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) out += QLatin1Char(',');
        // Keys are written untrimmed, unlike text values.
        writeText(out, entries[i].first);
        out += QLatin1Char(':');
        writeCanonical(out, *entries[i].second);
      }
      out += QLatin1Char('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  writeText(out, fromStd(value.dump()));  // anything else by its text
}

}  // namespace

Json agentResultMetadata(const QString& operation, const QString& fingerprint) {
  Json meta = Json::object();
  meta["agentResult"] = true;
  meta["agentOperation"] = toStd(operation);
  meta["agentFingerprint"] = toStd(fingerprint);
  return meta;
}

QString agentResultCanonicalText(const QString& operation, const Json& args) {
  QString out = QStringLiteral("{\"operation\":");
  writeText(out, operation);
  out += QStringLiteral(",\"args\":");
  writeCanonical(out, args);
  out += QLatin1Char('}');
  return out;
}

// Each step takes a whole 16-bit unit, not a byte, so for text beyond ASCII the result need not
// equal that of FNV-1a over the UTF-8 bytes.
QString agentResultFingerprint(const QString& operation, const Json& args) {
  const QString text = agentResultCanonicalText(operation, args);
  quint32 hash = kFnvOffsetBasis;
  for (const QChar c : text) {
    hash ^= c.unicode();
    hash *= kFnvPrime;  // modulo 2^32 by the type's width
  }
  // Padding keeps the length fixed: a hash of 0xab becomes "000000ab".
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

Json agentLayerIdentity(const QString& layerId, const std::optional<QString>& contentSignature,
                        std::optional<int> featureCount,
                        const std::optional<QString>& geometryType) {
  Json identity = Json::object();
  identity["layer_id"] = toStd(layerId);
  // A signature stands alone: the count and type are left out even when given, so callers that
  // know them and callers that do not get the same identity.
  if (contentSignature && !contentSignature->isEmpty()) {
    identity["content_signature"] = toStd(*contentSignature);
    return identity;
  }
  if (featureCount) identity["feature_count"] = *featureCount;
  if (geometryType && !geometryType->isEmpty()) identity["geometry_type"] = toStd(*geometryType);
  return identity;
}

Json agentLayerIdentityFromSummary(const LayerSummary& summary) {
  return agentLayerIdentity(summary.id, jsonText(summary.metadata, "contentSignature"),
                            summary.featureCount, summary.geometryType);
}

std::optional<LayerSummary> layerSummaryById(const MapSnapshot& snapshot, const QString& id) {
  for (const LayerSummary& layer : snapshot.layers) {
    if (layer.id == id) return layer;
  }
  return std::nullopt;
}

std::optional<LayerSummary> findAgentResultLayer(const MapSnapshot& snapshot,
                                                 const QString& operation,
                                                 const QString& fingerprint) {
  // Layers are tried in panel order, so of several equal results the topmost is returned.
  for (const LayerSummary& layer : snapshot.layers) {
    const Json* result = jsonField(layer.metadata, "agentResult");
    if (!result || !result->is_boolean() || !result->get<bool>()) continue;
    if (jsonText(layer.metadata, "agentOperation") != operation) continue;
    if (jsonText(layer.metadata, "agentFingerprint") != fingerprint) continue;
    return layer;
  }
  return std::nullopt;
}

QString normalizeSqlForResultFingerprint(const QString& sql) {
  // Trimming first leaves only inner gaps to shrink: "SELECT  a  FROM t " becomes "SELECT a FROM
  // t". Letter case is kept, so "select" and "SELECT" still give different texts.
  const QString trimmed = sql.trimmed();
  QString out;
  out.reserve(trimmed.size());
  bool inSpace = false;
  for (const QChar c : trimmed) {
    if (c.isSpace()) {
      if (!inSpace) out += QLatin1Char(' ');
      inSpace = true;
    } else {
      out += c;
      inSpace = false;
    }
  }
  return out;
}

}  // namespace terrakit
