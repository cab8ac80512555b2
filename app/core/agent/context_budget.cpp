#include "core/agent/context_budget.h"

#include <QUtf8StringView>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace terrakit {

namespace {

const QString kSystemPromptSection = QStringLiteral("system-prompt");

std::string compactDumpUtf8(const Json& value) {
  // Invalid UTF-8 cannot come from QString text; replacing keeps a stray byte from throwing.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// The canonical JSON as UTF-8. Scalars are written as they are: canonicalising them would only
// copy them, and a long text (a whole conversation) is hashed this way.
std::string stableDumpUtf8(const Json& value) {
  if (value.is_object() || value.is_array() || value.is_binary())
    return compactDumpUtf8(_canonicalize(value));
  return compactDumpUtf8(value);
}

// UTF-16 code units of valid UTF-8: one per sequence, two for a four-byte one.
int utf16Length(const std::string& utf8) {
  qsizetype units = 0;
  for (const char c : utf8) {
    const auto byte = quint8(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return int(units);
}

Json itemsJson(const QList<Json>& items, qsizetype count) {
  Json list = Json::array();
  for (qsizetype i = 0; i < count; ++i) list.push_back(items[i]);
  return list;
}

Json itemsJson(const QStringList& items, qsizetype count) {
  Json list = Json::array();
  for (qsizetype i = 0; i < count; ++i) list.push_back(toStd(items[i]));
  return list;
}

template <typename T, typename List>
ContextSlice<T> sliceOf(const QString& section, int maxItems, int budget, const List& items) {
  ContextSlice<T> slice;
  const qsizetype candidates = std::min<qsizetype>(std::max(maxItems, 0), items.size());
  qsizetype kept = 0;
  if (budget > 0) {
    // The JSON of the growing prefix is measured for every candidate; the item limits keep this
    // quadratic cost small.
    while (kept < candidates) {
      if (_encodedLength(itemsJson(items, kept + 1)) > budget) break;
      ++kept;
    }
  }
  slice.items = items.mid(0, kept);
  if (kept < items.size()) {
    slice.truncation = ContextTruncation{int(items.size()), int(kept),
                                         _stableReference(section, itemsJson(items, items.size()))};
  }
  return slice;
}

}  // namespace

Json _canonicalize(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<QString, const Json*>> entries;
    entries.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it)
      entries.emplace_back(fromStd(it.key()), &it.value());
    // QString compares UTF-16 code units, which is the order the references are defined in
    // (it differs from UTF-8 byte order for characters beyond the BMP).
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, v] : entries) out[toStd(key)] = _canonicalize(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(_canonicalize(item));
    return out;
  }
  if (value.is_binary()) return Json(compactDumpUtf8(value));
  return value;
}

QString _stableJson(const Json& value) { return fromStd(stableDumpUtf8(value)); }

int _encodedLength(const Json& value) {
  if (value.is_array() && value.empty()) return 0;
  return utf16Length(stableDumpUtf8(value));
}

namespace {

// Hashes the bytes written into it: a dump is hashed as it is written, so that a long text (a
// whole conversation) is not written out in full first.
class HashingOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
  void write_character(char c) override { hash.add(c); }
  void write_characters(const char* s, std::size_t length) override { hash.add(s, length); }
  ReferenceHash hash;
};

}  // namespace

QString _referenceOf(const QString& section, ReferenceHash hash) {
  return QStringLiteral("context://") + section + u'/' +
         QStringLiteral("%1").arg(hash.value, 8, 16, QLatin1Char('0'));
}

QString _stableReference(const QString& section, const Json& value) {
  // The bytes of stableDumpUtf8(value), hashed as they are written.
  auto out = std::make_shared<HashingOutput>();
  nlohmann::detail::serializer<Json> writer(out, ' ', Json::error_handler_t::replace);
  if (value.is_object() || value.is_array() || value.is_binary())
    writer.dump(_canonicalize(value), false, false, 0);
  else
    writer.dump(value, false, false, 0);
  return _referenceOf(section, out->hash);
}

void _addJsonStringContent(ReferenceHash& hash, const char* utf8, std::size_t length, bool twice) {
  static const char kHex[] = "0123456789abcdef";
  quint32 h = hash.value;
  const auto put = [&h](char c) {
    h ^= quint32(quint8(c));
    h *= 16777619u;
  };
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = quint8(utf8[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      put(char(byte));
      continue;
    }
    char once[6];
    int size = 2;
    once[0] = '\\';
    switch (byte) {
      case '"':
        once[1] = '"';
        break;
      case '\\':
        once[1] = '\\';
        break;
      case '\b':
        once[1] = 'b';
        break;
      case '\t':
        once[1] = 't';
        break;
      case '\n':
        once[1] = 'n';
        break;
      case '\f':
        once[1] = 'f';
        break;
      case '\r':
        once[1] = 'r';
        break;
      default:
        once[1] = 'u';
        once[2] = '0';
        once[3] = '0';
        once[4] = kHex[byte >> 4];
        once[5] = kHex[byte & 0xF];
        size = 6;
    }
    for (int k = 0; k < size; ++k) {
      // Escaped again, a backslash and a quote take a backslash before them.
      if (twice && (once[k] == '\\' || once[k] == '"')) put('\\');
      put(once[k]);
    }
  }
  hash.value = h;
}

QString _stableReference(const QString& section, const QString& text) {
  // The dump of the text as a JSON string, hashed from its UTF-8 directly.
  const QByteArray utf8 = text.toUtf8();
  if (!QUtf8StringView(utf8).isValidUtf8()) return _stableReference(section, Json(toStd(text)));
  ReferenceHash hash;
  hash.add('"');
  _addJsonStringContent(hash, utf8.constData(), std::size_t(utf8.size()));
  hash.add('"');
  return _referenceOf(section, hash);
}

ContextSlice<Json> _slice(const QString& section, int maxItems, int budget,
                          const QList<Json>& items) {
  return sliceOf<Json>(section, maxItems, budget, items);
}

ContextSlice<QString> _slice(const QString& section, int maxItems, int budget,
                             const QStringList& items) {
  return sliceOf<QString>(section, maxItems, budget, items);
}

AgentContextWindow AgentContextBudget::apply(const AgentContextInput& input) const {
  AgentContextWindow window;
  const int limit = std::max(maxChars, 0);
  window.systemPrompt = input.systemPrompt.left(limit);
  int used = int(window.systemPrompt.size());
  if (window.systemPrompt.size() < input.systemPrompt.size()) {
    window.systemPromptTruncation =
        ContextTruncation{int(input.systemPrompt.size()), used,
                          _stableReference(kSystemPromptSection, input.systemPrompt)};
  }
  window.mapLayers =
      _slice(QStringLiteral("map-layers"), maxMapLayers, maxChars - used, input.mapLayers);
  used += _encodedLength(itemsJson(window.mapLayers.items, window.mapLayers.items.size()));
  window.selection =
      _slice(QStringLiteral("selection"), maxSelectionItems, maxChars - used, input.selection);
  used += _encodedLength(itemsJson(window.selection.items, window.selection.items.size()));
  window.imageRefs =
      _slice(QStringLiteral("image-refs"), maxImageRefs, maxChars - used, input.imageRefs);
  return window;
}

}  // namespace terrakit
