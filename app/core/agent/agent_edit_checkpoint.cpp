/*
 * Saves a field's values before an attribute tool overwrites them, so that the edit can be undone.
 * capture() has to run before the tool and keep() after it: keep() narrows the saved values to the
 * features that changed and records the layer's state after the edit. Finished checkpoints go into
 * a bounded store, newest last, which can be written to JSON and read back.
 */
#include "core/agent/agent_edit_checkpoint.h"

#include "core/agent/agent_map_bridge.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace terrakit {

namespace {

AppClock* clockOr(AppClock* clock) { return clock ? clock : AppClock::current(); }

// Strings as they are, anything else as its JSON text.
QString textForm(const Json& value) {
  // A string comes back without JSON quotes, while the number 5 becomes "5" and null becomes
  // "null".
  if (value.is_string()) return fromStd(value.get<std::string>());
  return fromStd(value.dump());
}

// QDateTime stops at milliseconds, so the three digits after them travel beside it.
struct LocalTime {
  QDateTime at;
  int micros = 0;
};

// ISO-8601 date, optionally with a time down to microseconds and a zone; a zoned time is turned
// into local time.
std::optional<LocalTime> parseDateTime(const QString& text) {
  // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 the zone. Digits after the
  // sixth of the fraction are matched but dropped. Groups without a match read as 0, so a bare
  // date means midnight.
  static const QRegularExpression re(
      QStringLiteral(R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2}))"
                     R"((?:[.,](\d{1,6})\d*)?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?\s*$)"),
      QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  // Padded on the right because these are decimal places: ".1234" becomes 123400, that is 123 ms
  // and 400 µs.
  const QString fraction = m.captured(7).leftJustified(6, QLatin1Char('0'));
  const int ms = fraction.left(3).toInt(), micros = fraction.mid(3, 3).toInt();
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  // The pattern checks only the number of digits; a month 13 or an hour 25 is turned away here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return LocalTime{QDateTime(date, time), micros};
  int offsetSeconds = 0;
  if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
    // "+05:30" becomes "0530", which gives 5 * 3600 + 30 * 60 = 19800 seconds; "+08" has no
    // minutes and gives 28800.
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    offsetSeconds = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
    if (zone.startsWith(QLatin1Char('-'))) offsetSeconds = -offsetSeconds;
  }
  const QDateTime zoned(date, time, QTimeZone(offsetSeconds));
  return LocalTime{zoned.toLocalTime(), micros};
}

}  // namespace

// Without a creation time the clock supplies one and the microseconds are 0, whatever was passed.
// The layer's state is not set here; recordLayerState() or fromJson() fills it in.
AgentEditCheckpoint::AgentEditCheckpoint(QString layerId, QString layerName, QString toolName,
                                         OldValues oldValues, std::optional<QDateTime> createdAt,
                                         int createdAtMicros, AppClock* clock)
    : _layerId(std::move(layerId)),
      _layerName(std::move(layerName)),
      _toolName(std::move(toolName)),
      _createdAt(createdAt ? createdAt->toLocalTime()
                           : QDateTime::fromMSecsSinceEpoch(clockOr(clock)->nowMs())),
      _createdAtMicros(createdAt ? std::clamp(createdAtMicros, 0, 999) : 0),
      _oldValues(std::move(oldValues)) {}

void AgentEditCheckpoint::recordLayerState(const LayerSummary& layer) {
  _contentSignature = signatureOf(layer);
  _sourcePath = sourcePathOf(layer);
  // Also marks the state as recorded: toJson() writes the signature, path and count only when this
  // count is set.
  _layerFeatureCount = featureCountOf(layer);
}

namespace {

std::optional<QString> metadataText(const LayerSummary& layer, const char* key) {
  // Metadata that is no object, a missing key and a value that is not text all read as none.
  if (!layer.metadata.is_object()) return std::nullopt;
  const auto it = layer.metadata.find(key);
  if (it == layer.metadata.end() || !it->is_string()) return std::nullopt;
  return fromStd(it->get<std::string>());
}

std::optional<QString> optionalText(const Json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return fromStd(it->get<std::string>());
}

}  // namespace

std::optional<QString> AgentEditCheckpoint::signatureOf(const LayerSummary& layer) {
  return metadataText(layer, "contentSignature");
}

std::optional<QString> AgentEditCheckpoint::sourcePathOf(const LayerSummary& layer) {
  return metadataText(layer, "sourcePath");
}

int AgentEditCheckpoint::featureCountOf(const LayerSummary& layer) {
  // The total is preferred where the layer has one; otherwise the plain feature count stands in.
  return layer.totalFeatureCount.value_or(layer.featureCount);
}

int AgentEditCheckpoint::featureCount() const {
  qsizetype n = 0;
  // The largest field decides rather than the sum: fields with 3 and 1 saved values give 3.
  for (const auto& [field, values] : _oldValues) n = std::max(n, values.size());
  return int(n);
}

Json AgentEditCheckpoint::toJson() const {
  // Written without a zone, which parseDateTime() reads back as local time. The microseconds
  // follow as three padded digits: 123 ms and 45 µs give ".123045", whereas an unpadded 45 would
  // be read as 450.
  QString createdAt = _createdAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (_createdAtMicros != 0)
    createdAt += QStringLiteral("%1").arg(_createdAtMicros, 3, 10, QLatin1Char('0'));
  Json fields = Json::object();
  for (const auto& [field, values] : _oldValues) {
    Json byIndex = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      byIndex[std::to_string(it.key())] = toStd(it.value());
    fields[toStd(field)] = std::move(byIndex);
  }
  Json out = Json::object();
  out["layerId"] = toStd(_layerId);
  out["layerName"] = toStd(_layerName);
  out["toolName"] = toStd(_toolName);
  out["createdAt"] = toStd(createdAt);
  out["oldValuesByField"] = std::move(fields);
  if (_baseSignature) out["baseSignature"] = toStd(*_baseSignature);
  if (_layerFeatureCount) {
    // An explicit null says that the state was recorded but the layer had no signature;
    // optionalText() reads it back as none.
    out["contentSignature"] = _contentSignature ? Json(toStd(*_contentSignature)) : Json();
    out["sourcePath"] = _sourcePath ? Json(toStd(*_sourcePath)) : Json();
    out["layerFeatureCount"] = *_layerFeatureCount;
  }
  return out;
}

// Strict about what an undo needs and lenient about the rest: a bad layer id, layer name or saved
// value set refuses the checkpoint, while a missing tool name becomes empty and an unreadable time
// becomes the clock's present time.
std::optional<AgentEditCheckpoint> AgentEditCheckpoint::fromJson(const Json& value,
                                                                 AppClock* clock) {
  if (!value.is_object()) return std::nullopt;
  const auto layerId = value.find("layerId"), layerName = value.find("layerName"),
             fields = value.find("oldValuesByField");
  if (layerId == value.end() || !layerId->is_string() || layerName == value.end() ||
      !layerName->is_string() || fields == value.end() || !fields->is_object())
    return std::nullopt;

  OldValues oldValues;
  for (auto field = fields->begin(); field != fields->end(); ++field) {
    if (!field->is_object()) return std::nullopt;
    FieldValues values;
    for (auto entry = field->begin(); entry != field->end(); ++entry) {
      bool ok = false;
      // Keys are row indices in decimal text. A single key such as "1.5" refuses the whole
      // checkpoint, so no edit is restored in part.
      const qint64 index = fromStd(entry.key()).toLongLong(&ok, 10);
      if (!ok) return std::nullopt;
      values.insert(index, textForm(entry.value()));
    }
    oldValues.append({fromStd(field.key()), std::move(values)});
  }
  if (oldValues.isEmpty()) return std::nullopt;

  const auto tool = value.find("toolName");
  const QString toolName =
      tool != value.end() && tool->is_string() ? fromStd(tool->get<std::string>()) : QString();
  std::optional<LocalTime> created;
  if (const auto at = value.find("createdAt"); at != value.end())
    created = parseDateTime(textForm(*at));
  AgentEditCheckpoint checkpoint(
      fromStd(layerId->get<std::string>()), fromStd(layerName->get<std::string>()), toolName,
      std::move(oldValues), created ? std::optional<QDateTime>(created->at) : std::nullopt,
      created ? created->micros : 0, clock);
  checkpoint._baseSignature = optionalText(value, "baseSignature");
  // The count decides whether any layer state is read, matching the condition in toJson().
  if (const auto count = value.find("layerFeatureCount");
      count != value.end() && count->is_number_integer()) {
    checkpoint._layerFeatureCount = count->get<int>();
    checkpoint._contentSignature = optionalText(value, "contentSignature");
    checkpoint._sourcePath = optionalText(value, "sourcePath");
  }
  return checkpoint;
}

void AgentCheckpointStore::push(AgentEditCheckpoint checkpoint) {
  // The newest sits at the end; once the store is over its capacity, the oldest are dropped from
  // the front.
  _checkpoints.append(std::move(checkpoint));
  while (_checkpoints.size() > kCapacity) _checkpoints.removeFirst();
}

std::optional<AgentEditCheckpoint> AgentCheckpointStore::pop() {
  if (_checkpoints.isEmpty()) return std::nullopt;
  return _checkpoints.takeLast();
}

std::optional<AgentEditCheckpoint> AgentCheckpointStore::last() const {
  if (_checkpoints.isEmpty()) return std::nullopt;
  return _checkpoints.last();
}

void AgentCheckpointStore::resealNewest(const QString& layerId, const QString& from,
                                        const QString& to) {
  // Searches from the newest backwards and stops at the layer's first hit, whether or not its
  // signature equals `from`. Older checkpoints of the layer describe earlier states and keep
  // theirs.
  for (qsizetype i = _checkpoints.size() - 1; i >= 0; --i) {
    AgentEditCheckpoint& checkpoint = _checkpoints[i];
    if (checkpoint.layerId() != layerId) continue;
    if (checkpoint.contentSignature() == from) checkpoint.setContentSignature(to);
    return;
  }
}

Json AgentCheckpointStore::toJson() const {
  // Walks back from the newest and stops at the first checkpoint that is too large, so the part
  // written is an unbroken run. With sizes small, large, small, small only the last two are
  // written; leaving out just the large one would let a later undo jump over its edit.
  qsizetype first = _checkpoints.size();
  while (first > 0 && _checkpoints[first - 1].featureCount() <= kMaxWrittenFeatures) --first;
  Json out = Json::array();
  for (qsizetype i = first; i < _checkpoints.size(); ++i) out.push_back(_checkpoints[i].toJson());
  return out;
}

void AgentCheckpointStore::restore(const Json& value, AppClock* clock) {
  // Cleared before the type test, so an unusable value leaves an empty store. Items that cannot be
  // read are dropped one by one, and push() applies the capacity to the others.
  _checkpoints.clear();
  if (!value.is_array()) return;
  for (const Json& item : value)
    if (auto checkpoint = AgentEditCheckpoint::fromJson(item, clock)) push(std::move(*checkpoint));
}

std::optional<AgentEditCheckpoint> AttributeCheckpointCapture::capture(const Json& args,
                                                                       AgentMapBridge& map,
                                                                       const QString& toolName,
                                                                       AppClock* clock) {
  // Only these tools are captured; any other name leaves without touching the map.
  static const QStringList kTools = {"edit_attributes", "batch_assign_field", "field_calculator",
                                     "renumber_features"};
  if (!kTools.contains(toolName)) return std::nullopt;
  // A missing argument, one that is not text and arguments that are no object all give an empty
  // string, which the test below turns away.
  auto text = [&](const char* key) {
    const auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
  };
  const QString layerId = text("layer_id");
  // The field the tool writes: renumbering trims the name it is given, so the saved values must
  // be those of the trimmed field, or undoing would write the wrong column.
  const QString field =
      toolName == QLatin1String("renumber_features") ? text("field").trimmed() : text("field");
  if (layerId.isEmpty() || field.isEmpty()) return std::nullopt;

  std::optional<QList<AttrMap>> rows;
  MapSnapshot snapshot;
  try {
    rows = map.layerAttributes(layerId);
    if (!rows) return std::nullopt;
    snapshot = map.snapshot();
  } catch (...) {
    return std::nullopt;  // a capture never stops the call it precedes
  }
  // No rows means nothing to restore, and the upper limit bounds how much one checkpoint holds.
  if (rows->isEmpty() || rows->size() > kMaxRows) return std::nullopt;

  // A layer that the snapshot lacks keeps its id as its name and has no signature.
  QString layerName = layerId;
  std::optional<QString> signature;
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == layerId) {
      // Rows still on disk would be written but not saved: nothing to undo them with.
      if (rows->size() < layer.featureCount) return std::nullopt;
      layerName = layer.name;
      signature = AgentEditCheckpoint::signatureOf(layer);
      break;
    }
  AgentEditCheckpoint::FieldValues values;
  // Values are keyed by row position, and keep() compares them by that same position, so both
  // depend on the map giving the rows in the same order.
  for (qsizetype i = 0; i < rows->size(); ++i) values.insert(i, rows->at(i).value(field));
  AgentEditCheckpoint checkpoint(layerId, layerName, toolName, {{field, std::move(values)}},
                                 std::nullopt, 0, clock);
  // The signature before the edit; the one after it is recorded by keep().
  checkpoint.setBaseSignature(std::move(signature));
  return checkpoint;
}

namespace {

// The saved values that differ from the layer's values now (`rows`, one per feature): the
// features the write changed. Fields left without a value go.
AgentEditCheckpoint::OldValues changedValues(const AgentEditCheckpoint::OldValues& saved,
                                             const QList<AttrMap>& rows) {
  AgentEditCheckpoint::OldValues kept;
  for (const auto& [field, values] : saved) {
    AgentEditCheckpoint::FieldValues changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      // The range is tested before rows.at(), which must not be given an index outside the list. A
      // saved value whose row is gone cannot be shown to be unchanged, so it is kept. Saved a, b,
      // c against a, x, c now leaves only row 1 with "b".
      const bool known = it.key() >= 0 && it.key() < rows.size();
      if (!known || rows.at(qsizetype(it.key())).value(field) != it.value())
        changed.insert(it.key(), it.value());
    }
    if (!changed.isEmpty()) kept.append({field, std::move(changed)});
  }
  return kept;
}

}  // namespace

// False tells the caller that there is nothing to keep: no value changed, the map threw, or the
// layer is gone. When the map returns no rows, the checkpoint goes on with all its saved values.
bool AttributeCheckpointCapture::keep(AgentEditCheckpoint& checkpoint, AgentMapBridge& map) {
  MapSnapshot snapshot;
  try {
    snapshot = map.snapshot();
    // Only the features the write changed are restored (and named on the undo card).
    if (const std::optional<QList<AttrMap>> rows = map.layerAttributes(checkpoint.layerId())) {
      AgentEditCheckpoint::OldValues changed = changedValues(checkpoint.oldValuesByField(), *rows);
      if (changed.isEmpty()) return false;
      // Rebuilt under the original creation time, so the clock is not asked again.
      AgentEditCheckpoint narrowed(checkpoint.layerId(), checkpoint.layerName(),
                                   checkpoint.toolName(), std::move(changed),
                                   checkpoint.createdAt(), checkpoint.createdAtMicros());
      // The constructor does not take the base signature, so it has to be carried over by hand or
      // it would be lost in the assignment below.
      narrowed.setBaseSignature(checkpoint.baseSignature());
      checkpoint = std::move(narrowed);
    }
  } catch (...) {
    return false;
  }
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == checkpoint.layerId()) {
      // Comes after the narrowing, because the rebuilt checkpoint starts without any layer state.
      checkpoint.recordLayerState(layer);
      return true;
    }
  return false;
}

}  // namespace terrakit
