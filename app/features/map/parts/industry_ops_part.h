#pragma once
// The land statistics of the open map for the assistant: overlay analysis (压占分析), two-period
// change detection (两期变更), net area (净面积), group summaries (分组汇总) and region summaries
// (行政区汇总). Owned by the map hub; the calls start on the UI thread, which only checks the
// layers, reads the records and collects the answers, while the features are written as text,
// grouped and measured on the work pool.
#include "core/agent/agent_topology.h"
#include "core/agent/industry_types.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;

class IndustryOpsPart {
public:
  explicit IndustryOpsPart(MapViewState& map);
  IndustryOpsPart(const IndustryOpsPart&) = delete;
  IndustryOpsPart& operator=(const IndustryOpsPart&) = delete;

  using Answer = std::optional<TabularResult>;

  // The property that carries an overlay piece's layer name, and the one that carries that
  // layer's position in the request: colours and legend counts go by position, so two overlay
  // layers of one name keep their own colour and count.
  static constexpr const char* kOverlaySourceField = "压占来源";
  static constexpr const char* kOverlayPositionField = "压占序号";
  static constexpr const char* kChangeTypeField = "变化类型";

  // The target's polygons clipped out of each overlay polygon layer, measured per layer (and
  // per value of `groupField`); the pieces become the layer "压占图斑". Null when the target or
  // an overlay is not a polygon layer or no overlay is named.
  QFuture<Answer> overlayAnalysis(const QString& targetId, const QStringList& overlayIds,
                                  bool exportCsv, const std::optional<QString>& groupField);
  // The overlaps of the two polygon layers grouped by (earlier class, later class); the
  // pieces become "变化图斑". Null when either layer is no polygon layer or lacks the field.
  QFuture<Answer> changeDetection(const QString& earlierId, const QString& laterId,
                                  const QString& classField, bool dropUnchanged, bool exportCsv);
  // Rows "扣除前" (the area the parcels cover, overlaps counted once), "扣除占地" and "净面积"
  // (the parcels less the lines' buffered footprint); the remaining polygons become "净面积".
  QFuture<Answer> netArea(const QString& polygonId, const QStringList& lineIds, bool exportCsv,
                          double bufferM);
  // Count and area per combination of the fields' values over the scope's features, with a
  // "<field>_label" column after each field that has a code dictionary.
  QFuture<Answer> groupSummary(const QString& layerId, const QStringList& fields, bool exportCsv,
                               const QString& scope);
  // Count and area per region: by the target's own field of that name when it has one, else
  // by the administrative polygon wholly containing each feature ("" for none).
  QFuture<Answer> regionSummary(const QString& targetId, const QString& adminId,
                                const QString& regionField, bool exportCsv);

  // The table as CSV text: a byte-order mark, the header, a line per row; values holding a
  // comma, quote, CR or LF quoted with inner quotes doubled; every line ends with LF.
  static QString _tabularCsvText(const QStringList& columns, const QList<Json>& rows);
  // Writes the table into the run's private temporary folder as "<title>_<ms>.csv", created
  // afresh (never replacing a file) once the assistant's sandbox allows it; the path, or none
  // when there is no such folder, the sandbox refuses or the write fails.
  std::optional<QString> _writeTabularCsv(const QString& title, const QStringList& columns,
                                          const QList<Json>& rows) const;
  // Colours the result layer by the "压占序号" of its features: overlay i takes palette colour
  // i % 8; features without a valid position are grey. The legend lists each overlay with
  // features under its name with its own count.
  void _classifyByOverlaySource(const QString& resultLayerId, const QStringList& overlayNames);
  // Colours the result layer by its "变化类型": the n-th key of `displayLabels` (table order)
  // takes palette colour n % 8, other features grey; the legend shows the display labels.
  void _classifyByChangeType(const QString& resultLayerId,
                             const QList<QPair<QString, QString>>& displayLabels);

  // The eight result colours, 0xAARRGGBB at alpha 0.8, and the grey of unmatched features.
  static quint32 _paletteColor(int i);
  static constexpr quint32 kUnmatchedColor = 0xCC9E9E9Eu;

private:
  MapViewState& _map;

public:
  // ---- Topology repair for the assistant (industry_ops_part_topology.cpp) ------------------
  // Repairs one kind ("gaps", "overlaps", "spikes", "kinks"; `options` goes to the engine as
  // JSON, null as {}) on every feature of a polygon layer and swaps in the repaired data:
  // {"layer_id", "type", "feature_count_before", "feature_count_after"}. Every record is read
  // first and multi-part features go to the engine whole, so no part or value is lost. None for
  // an unknown id, while an edit session is open on the layer, or when the layer's data changed
  // while the engine worked. Fails (ToolStateError) for a layer that is not a polygon layer, a
  // partly loaded one, records that stay unread or an unknown type; a failed repair leaves the
  // layer as it was. The swap clears the filter, colours, classification, label caches, the
  // feature selection and highlight on the layer, and marks the layer as unsaved work.
  QFuture<std::optional<Json>> fixTopology(const QString& layerId, const QString& type,
                                           const Json& options);
  // The engine functions the repair calls (tests replace them).
  AgentTopologyEngine _topologyEngine = AgentTopologyEngine::native();
};

}  // namespace terrakit
