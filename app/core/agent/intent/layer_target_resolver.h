#pragma once
// Turns the target of an intent into layer ids of one map snapshot, with a Chinese explanation
// whenever the answer is not exactly one layer. Holds no state.
#include "core/agent/intent/agent_intent.h"

#include <QString>
#include <QStringList>

namespace terrakit {

struct LayerSummary;
struct MapSnapshot;

struct LayerTargetResolution {
  QStringList layerIds;
  QString message;         // empty when resolved
  bool ambiguous = false;  // several layers fit equally well

  bool isResolved() const { return !layerIds.isEmpty() && !ambiguous; }
};

class LayerTargetResolver {
public:
  static LayerTargetResolution resolve(const AgentTargetRef* target, const MapSnapshot& snapshot);
  static LayerTargetResolution resolve(const AgentTargetPtr& target, const MapSnapshot& snapshot) {
    return resolve(target.get(), snapshot);
  }

  // A name as compared: lower case, no white space or command punctuation, no "图层".
  static QString _nameKey(const QString& text);
  // How well a layer's name fits the requested key: 100 same name, 96 same name without its
  // file extension, 80 and 78 when those contain the key, 70 when the key contains the stem,
  // else 0.
  static int _matchScore(const LayerSummary& layer, const QString& requestedKey);
  // Whether the requested name says no more than the layer's name: the layer's name holds it,
  // or it is the name with only filler words around it ("的", "数据", "层"). A request that
  // names the layer and more ("地块图层的前三个要素") is not a request about the layer alone.
  static bool _requestIsOnlyTheLayer(const QString& requestedName, const LayerSummary& layer);
};

}  // namespace terrakit
