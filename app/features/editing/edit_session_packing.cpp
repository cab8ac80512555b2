// The session's side of applying edits: the features that persist, their field order, the
// per-feature areas that carry over, and the packed layer data.
#include <QFuture>

#include <cmath>
#include <memory>

#include "features/editing/edit_session.h"
#include "features/editing/edit_sliced_task.h"
#include "features/layers/map_layer.h"

namespace terrakit {

namespace {

// Turns the session's working list into packed layer data, or into freshly computed area totals
// for the same features. Both entry points begin with one sliced filter over the working list,
// chain a synchronous continuation on its future and unwrap the inner future into a single result.
// The filter and the continuations hold the raw session pointer, so the session must outlive the
// returned future's work. The loop takes its count once at the start, so the working list must not
// shrink between slices.
constexpr qsizetype kSlice = 512;

void appendNewKeys(QStringList& names, QSet<QString>& seen, const AttrMap& attrs) {
  for (auto it = attrs.cbegin(); it != attrs.cend(); ++it) {
    if (seen.contains(it.key())) continue;
    seen.insert(it.key());
    names << it.key();
  }
}

// The static fallback lets callers hold a reference even with no layer or no data. Otherwise the
// reference points into the layer's own data and lives only as long as that does.
const LayerData& currentData(const EditSession& session) {
  static const LayerData empty;
  return session.layer && session.layer->data ? *session.layer->data : empty;
}

}  // namespace

// The step and the finish function share one list through `kept`, which is moved out once, after
// the last item. With 1200 features the slices are 512, 512 and 176, so the event loop gets two
// turns in between.
QFuture<QList<EditableFeature>> EditSession::_persistableWorkingAsync() {
  auto kept = std::make_shared<QList<EditableFeature>>();
  std::vector<SlicedLoop> loops{{[this] { return qsizetype(working.length()); },
                                 [this, kept](qsizetype i) {
                                   const EditableFeature& f = working[int(i)];
                                   if (editableFeatureMatchesBaseGeometry(f, geometryType))
                                     *kept << f;
                                 }}};
  return runSlicedOnThisThread<QList<EditableFeature>>(std::move(loops), kSlice,
                                                       [kept] { return std::move(*kept); });
}

// Declared fields come first, and further attribute keys follow in the order they are first met.
// With fields id, name and a feature carrying name, note, the result is id, name, note. Without a
// feature list, only the materialized entries are scanned.
QStringList EditSession::_fieldOrder(const std::optional<QList<EditableFeature>>& features) {
  QStringList names = fieldNames;
  QSet<QString> seen(names.cbegin(), names.cend());
  if (features) {
    for (const EditableFeature& f : *features) appendNewKeys(names, seen, f.attrs);
  } else {
    for (const auto& [index, f] : working.materializedEntries())
      appendNewKeys(names, seen, f->attrs);
  }
  return names;
}

// The result lines up with `features`, not with the old data. Old areas 5, 7, 9 and source indices
// 2, none, 0 give 9, 0, 5, where 0 marks a feature with no area carried over. If nothing carries
// over, the array is empty.
Float64Array EditSession::_committedFeaturePlanarAreaM2(
    const QList<EditableFeature>& features) const {
  if (!layer || !layer->data || features.isEmpty()) return {};
  const LayerData& data = *layer->data;
  const Float64Array& old = data.featurePlanarAreaM2;
  // Source indices fit the old column only when it has one value per feature; this check also
  // keeps the read of `old` below in range.
  if (old.size() != data.featureCount) return {};
  Float64Array out(features.size(), 0.0);
  bool any = false;
  for (qsizetype k = 0; k < features.size(); ++k) {
    const std::optional<int> src = features[k].srcIndex;
    if (!src || *src < 0 || *src >= data.featureCount) continue;
    const double area = old[*src];
    if (std::isfinite(area) && area > 0) {
      out[k] = area;
      any = true;
    }
  }
  return any ? out : Float64Array{};
}

QFuture<LayerData> EditSession::buildLayerDataAsync() {
  return _persistableWorkingAsync()
      .then(QtFuture::Launch::Sync,
            [this](QList<EditableFeature> features) {
              const LayerData& current = currentData(*this);
              // The totals stay those of the data being replaced until they are recomputed.
              const EditableLayerAreaMetadata meta{current.geodesicAreaM2, current.planarAreaM2,
                                                   current.sourceIsProjected, current.crsName,
                                                   current.recommendedAreaMode};
              // Names and areas are taken in statements of their own because the call below moves
              // `features` away, and argument evaluation order would not guarantee they are read
              // first.
              QStringList names = _fieldOrder(features);
              Float64Array areas = _committedFeaturePlanarAreaM2(features);
              return packEditableFeaturesAsync(std::move(features), std::move(names), geometryType,
                                               current.epsg, meta, std::move(areas),
                                               current.allowLocalPlanarFallback);
            })
      .unwrap();
}

QFuture<EditableLayerAreaMetadata> EditSession::computeCommittedAreaMetadataAsync(
    MivoNative* engine) {
  return _persistableWorkingAsync()
      .then(QtFuture::Launch::Sync,
            [this, engine](QList<EditableFeature> features) {
              // Read inside the continuation, after the filter has finished, so the values are
              // those of the layer at that moment and not at the time of the call.
              const LayerData& current = currentData(*this);
              return computeEditableLayerAreaMetadataAsync(
                  std::move(features), int(kSlice), current.crsName, geometryType,
                  current.recommendedAreaMode, int(current.epsg), current.sourceIsProjected,
                  engine);
            })
      .unwrap();
}

}  // namespace terrakit
