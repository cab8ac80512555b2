#pragma once
// Chooses which of the many assistant tools one request offers the model: up to four named packs
// picked by the request's words, turned into at most 48 tool names taken from the packs in turn.
// Tools that write files or run commands are offered only when the request asks for that.
#include "core/agent/map_snapshot.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace terrakit {

// The order decides which packs survive the cap and the order of the pack tests.
enum class ToolPack {
  mapState,
  navigation,
  query,
  editing,
  analysis,
  file,
  dictionary,
  network,
  system
};

class ToolPackRouter {
public:
  static constexpr int maxPacks = 4;
  static constexpr int maxTools = 48;

  // Every pack in enumeration order.
  static const QList<ToolPack>& allPacks();
  // The tool names of a pack; each name is in exactly one pack.
  static const QSet<QString>& packTools(ToolPack pack);

  // The packs for a request, in enumeration order, `mapState` first, at most `maxPacks`.
  QList<ToolPack> select(const QString& userText, const MapSnapshot& snapshot,
                         const QStringList& rememberedNames) const;
  // At most `maxTools` of `registeredNames` (registry order) from `packs`, the packs taking turns.
  QStringList selectToolNames(const QStringList& registeredNames, const QList<ToolPack>& packs,
                              const QString& userText) const;

  // False for a tool that writes files or runs commands unless the request asks for it.
  static bool _allowsHighCapability(const QString& toolName, const QString& userText);
};

}  // namespace terrakit
