#pragma once
// Cutting what goes to the model down to a character budget, and saying honestly what was cut:
// a text and a few lists (map layers, selected features, image references) are each shortened
// to what fits, and every cut is described by its whole size, the part kept and a stable
// reference that names the whole input. Lengths are UTF-16 code units throughout.
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace terrakit {

struct ContextTruncation {
  int totalCount = 0;     // characters of the whole text, or items of the whole list
  int includedCount = 0;  // characters or items kept
  QString reference;      // "context://<section>/<8 hex digits>"

  bool operator==(const ContextTruncation&) const = default;
};

// A prefix of a list and, when not every item was kept, the cut.
template <typename T>
struct ContextSlice {
  QList<T> items;
  std::optional<ContextTruncation> truncation;
};

struct AgentContextInput {
  QString systemPrompt{};
  QList<Json> mapLayers{};
  QList<Json> selection{};
  QStringList imageRefs{};
};

struct AgentContextWindow {
  QString systemPrompt;  // the input text cut to the budget
  std::optional<ContextTruncation> systemPromptTruncation;
  ContextSlice<Json> mapLayers;
  ContextSlice<Json> selection;
  ContextSlice<QString> imageRefs;
};

struct AgentContextBudget {
  int maxChars = 0;
  int maxMapLayers = 12;
  int maxSelectionItems = 20;
  int maxImageRefs = 4;

  // The text first, then the layers, the selection and the image references, each list in what
  // the ones before it left of the budget.
  AgentContextWindow apply(const AgentContextInput& input) const;
};

// The longest prefix of `items`, at most `maxItems` long, whose canonical JSON fits in `budget`
// characters; a cut is reported under `section`. A budget of zero or less keeps nothing.
ContextSlice<Json> _slice(const QString& section, int maxItems, int budget,
                          const QList<Json>& items);
ContextSlice<QString> _slice(const QString& section, int maxItems, int budget,
                             const QStringList& items);

// The value with every object's keys sorted in UTF-16 code-unit order, recursively.
Json _canonicalize(const Json& value);
// Compact JSON of the canonical value; non-ASCII characters stand as they are.
QString _stableJson(const Json& value);
// 0 for an empty list, else the length of `_stableJson`.
int _encodedLength(const Json& value);
// "context://" + section + "/" + FNV-1a 32 of the UTF-8 of `_stableJson` (value), as 8 lower-case
// hexadecimal digits. A text value is hashed as its quoted JSON string.
QString _stableReference(const QString& section, const Json& value);
QString _stableReference(const QString& section, const QString& text);

// FNV-1a 32 of the bytes added, in order: what the references hash. A value, so that the hash
// of a long input can be kept part way and carried on later.
struct ReferenceHash {
  quint32 value = 0x811C9DC5u;
  void add(char c) {
    value ^= quint32(quint8(c));
    value *= 16777619u;
  }
  void add(const char* s, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) add(s[i]);
  }
};
// "context://" + section + "/" + the hash as 8 lower-case hexadecimal digits.
QString _referenceOf(const QString& section, ReferenceHash hash);
// Adds the `length` bytes of valid UTF-8 at `utf8` as the inside of a JSON string in the compact
// dump with non-ASCII kept ('"', '\\' and control characters escaped); `twice`: that text
// escaped once more, as the inside of a JSON string holding it. Equal to hashing the dump, made
// without writing it out (a long answer is tens of MB).
void _addJsonStringContent(ReferenceHash& hash, const char* utf8, std::size_t length,
                           bool twice = false);

}  // namespace terrakit
