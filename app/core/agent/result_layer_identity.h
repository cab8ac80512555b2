#pragma once
// Layers the assistant computed from others carry the operation that made them and a fingerprint
// of its arguments, source layers' content included. Before computing again, a tool builds the
// same fingerprint from a fresh snapshot; a layer with that operation and fingerprint already on
// the map is switched to instead of being made a second time.
#include "core/agent/map_snapshot.h"
#include "core/json.h"

#include <QString>

#include <optional>

namespace terrakit {

// {"agentResult": true, "agentOperation": operation, "agentFingerprint": fingerprint}.
Json agentResultMetadata(const QString& operation, const QString& fingerprint);

// The compact text the fingerprint hashes: {"operation":…,"args":…} with `args` in canonical
// form (texts trimmed, map keys sorted by UTF-16 code units, null map entries dropped, NaN and
// the infinities as texts) and written by fixed rules, so that equal requests give equal text
// whatever order or spacing the caller used. An integer and a real of equal value differ
// ("10" against "10.0"); reals are written shortest, in exponent form below 1e-6 and from 1e21.
QString agentResultCanonicalText(const QString& operation, const Json& args);

// FNV-1a (32 bits) over the UTF-16 code units of agentResultCanonicalText, as 8 lower-case
// hexadecimal digits.
QString agentResultFingerprint(const QString& operation, const Json& args);

// A source layer inside fingerprint arguments: {"layer_id"} followed by "content_signature"
// when one is given and not empty, otherwise "feature_count" and "geometry_type" (when given,
// the type only when not empty).
Json agentLayerIdentity(const QString& layerId,
                        const std::optional<QString>& contentSignature = std::nullopt,
                        std::optional<int> featureCount = std::nullopt,
                        const std::optional<QString>& geometryType = std::nullopt);

// The identity of a snapshot entry: a vector layer by its metadata's "contentSignature", a
// raster or tile entry by its feature count (0) and geometry type ("Raster", "Tile").
Json agentLayerIdentityFromSummary(const LayerSummary& summary);

// The first entry of the snapshot with this id.
std::optional<LayerSummary> layerSummaryById(const MapSnapshot& snapshot, const QString& id);

// The first entry whose metadata marks it as the result (the boolean true, not a text) of this
// operation with this fingerprint.
std::optional<LayerSummary> findAgentResultLayer(const MapSnapshot& snapshot,
                                                 const QString& operation,
                                                 const QString& fingerprint);

// The query trimmed, with every run of white space (line breaks, tabs, no-break and ideographic
// spaces too) made one blank: queries that differ only in layout give the same fingerprint.
QString normalizeSqlForResultFingerprint(const QString& sql);

}  // namespace terrakit
