#pragma once
// Turns one short Chinese map command into exactly one tool call without the model: scan a
// folder for one file type, list the layers, one layer's details, a layer's fill opacity, which
// layer is active, only the imagery base maps, and whatever the local intent router reads. A
// command that does not pin down one call with one unambiguous target gives none, and the run
// goes on to its next route. Reads the text, the snapshot and the remembered layers only.
#include "core/agent/agent_command_shortcut.h"
#include "core/agent/intent/agent_intent.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class ConversationEntityMemory;
struct LayerSummary;
struct MapSnapshot;

// `entityMemory` null: the remembered layers are not used.
std::optional<AgentCommandShortcut> resolveAgentCommandShortcut(
    const QString& text, const MapSnapshot& snapshot,
    const ConversationEntityMemory* entityMemory = nullptr);

// Whether the request names a path and, after it, a further clause that starts with an action
// ("全流程：打开文件 /data/地块.shp，然后缓冲…，再统计…") or picks from a list
// (requestPicksFromAListNotYetMade). One local call would do its first step only, so such a
// request takes none; a two-step plan does both steps and may still run it. Courtesy words
// before one command ("好的，打开第2个") are no further action.
bool requestNamesSeveralActions(const QString& text);

// Whether the request names a path and a later clause picks from a list by place or as a whole
// ("D盘下有哪些shp，然后打开第一个"): the list is the one its first step is still to make, so
// no local route, the two-step plan included, can serve it.
bool requestPicksFromAListNotYetMade(const QString& text);

// The call of an intent, whichever router read it; never one that removes or needs confirming.
std::optional<AgentCommandShortcut> resolveAgentIntentShortcut(const ParsedAgentIntent& intent,
                                                               const MapSnapshot& snapshot);

// The place a request to go somewhere names ("定位到杭州市", "跳转到滇池"), when it names no
// loaded layer, the current layer or anything but the place; the runner looks it up in its
// geocoder and flies there without the model.
std::optional<QString> placeToLocate(const QString& text, const MapSnapshot& snapshot);

namespace detail {

// The fill opacity a command asks for, 0..1: "50%" and "35" read as hundredths, "全透明" as 0.
std::optional<double> _parseFillOpacityShortcut(const QString& text);
// The one base map of the snapshot that a name means: an equal name, else the only one that
// contains it or is contained in it.
std::optional<QString> _resolveBaseMapName(const QString& name, const MapSnapshot& snapshot);
// The layer ids a batch selector picks, in the snapshot's order.
std::optional<QStringList> _resolveLayerSet(const AgentTargetRef* selector,
                                            const MapSnapshot& snapshot);
// The file extension of the layer's source path, else of its name; lower case, no dot.
QString _layerExtension(const LayerSummary& layer);
// The extensions that count as one file type ("tif" and "tiff", …); empty for an empty text.
QStringList _extensionGroup(const QString& extension);
// Digits or a Chinese count up to 九十九 (十二, 二十三, 两); none for anything else.
std::optional<int> _parseSmallPositiveNumber(const QString& text);

}  // namespace detail

}  // namespace terrakit
