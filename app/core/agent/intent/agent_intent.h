#pragma once
// What a short command asks of the map, as the local and the model-assisted routes read it: the
// kind of action, what it is aimed at and how sure the reader is. Targets name layers, base maps
// or batches of layers; turning a target into layer ids is the resolver's job.
#include <QString>

#include <memory>
#include <utility>

namespace terrakit {

enum class AgentIntentKind {
  scanFiles,
  setActiveLayer,
  showOnlyLayer,
  hideLayer,
  showLayer,
  setLayersVisibility,
  hideOtherLayers,
  removeLayer,
  zoomToLayer,
  countLayers,
  countFeatures,
  toggleBasemap,
};

// In ascending order.
enum class IntentRisk { low, medium, high };

// What an intent is aimed at; one of the records below.
class AgentTargetRef {
public:
  virtual ~AgentTargetRef() = default;

protected:
  AgentTargetRef() = default;
};

using AgentTargetPtr = std::shared_ptr<const AgentTargetRef>;

// The active layer.
class ActiveLayerTargetRef final : public AgentTargetRef {
public:
  static std::shared_ptr<const ActiveLayerTargetRef> instance();
};

// A layer by (part of) its name.
class LayerNameTargetRef final : public AgentTargetRef {
public:
  explicit LayerNameTargetRef(QString name) : name(std::move(name)) {}
  const QString name;
};

// A layer by its position, 1 = the top of the layer panel.
class LayerOrdinalTargetRef final : public AgentTargetRef {
public:
  explicit LayerOrdinalTargetRef(int ordinal) : ordinal(ordinal) {}
  const int ordinal;
};

// A base map and the wanted visibility.
class BaseMapTargetRef final : public AgentTargetRef {
public:
  BaseMapTargetRef(QString name, bool visible) : name(std::move(name)), visible(visible) {}
  const QString name;
  const bool visible;
};

// Layers of a file type.
class FileTypeTargetRef final : public AgentTargetRef {
public:
  explicit FileTypeTargetRef(QString extension) : extension(std::move(extension)) {}
  const QString extension;
};

// A batch of layers, chosen by `selector`, and the wanted visibility.
class SetLayersVisibilityTargetRef final : public AgentTargetRef {
public:
  SetLayersVisibilityTargetRef(AgentTargetPtr selector, bool visible)
      : selector(std::move(selector)), visible(visible) {}
  const AgentTargetPtr selector;
  const bool visible;
};

// Selector: `count` consecutive layers from position `start` (1-based).
class LayerRangeTargetRef final : public AgentTargetRef {
public:
  LayerRangeTargetRef(int start, int count) : start(start), count(count) {}
  const int start;
  const int count;
};

// Selector: the layers not of a file type; `extension` has a leading ".".
class LayerNotFileTypeTargetRef final : public AgentTargetRef {
public:
  explicit LayerNotFileTypeTargetRef(QString extension) : extension(std::move(extension)) {}
  const QString extension;
};

// Selector: the layers not of a category ("imagery" is the only one known).
class LayerNotCategoryTargetRef final : public AgentTargetRef {
public:
  explicit LayerNotCategoryTargetRef(QString category) : category(std::move(category)) {}
  const QString category;
};

struct ParsedAgentIntent {
  AgentIntentKind kind = AgentIntentKind::countLayers;
  AgentTargetPtr target;  // null: no target
  double confidence = 0;
  bool destructive = false;  // true exactly for removeLayer
  bool requiresConfirmation = false;
  // Which rule of the local router fired, in Chinese, or "LLM intent JSON".
  QString reason;
};

}  // namespace terrakit
