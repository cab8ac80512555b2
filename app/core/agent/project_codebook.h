#pragma once
// A conversation's own code lists: for each column name a map from code to label, for all layers
// or for one layer only. A value: every operation returns a new codebook.
#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class ProjectCodebook {
public:
  // Insertion-ordered maps: column → (code → label), layer id → column map.
  using CodeMap = QList<QPair<QString, QString>>;
  using FieldMaps = QList<QPair<QString, CodeMap>>;
  using LayerMaps = QList<QPair<QString, FieldMaps>>;

  ProjectCodebook() = default;
  ProjectCodebook(FieldMaps fields, LayerMaps layerFields)
      : _fields(std::move(fields)), _layerFields(std::move(layerFields)) {}

  const FieldMaps& fields() const { return _fields; }
  const LayerMaps& layerFields() const { return _layerFields; }

  // Reads {"fields", "layerFields"} leniently: members of the wrong kind, blank names, codes or
  // labels and labels that are not text are dropped; anything but an object gives the empty
  // codebook. Never fails.
  static ProjectCodebook fromJson(const Json& json);
  // {"fields": {column: {code: label}}, "layerFields": {layer id: {column: {code: label}}}},
  // both members always written.
  Json toJson() const;

  bool isEmpty() const { return _fields.isEmpty() && _layerFields.isEmpty(); }
  int entryCount() const;
  int layerEntryCount() const;
  // Incoming codes override; column names and layer ids match trimmed and case-blind, keeping the
  // first spelling.
  ProjectCodebook merge(const ProjectCodebook& other) const;

  // The label of a code: the layer's own map first (layer id matched exactly), then the global
  // one. The column matches trimmed and case-blind, the code exactly, then against trimmed keys.
  std::optional<QString> lookup(const QString& column, const QString& code,
                                const std::optional<QString>& layerId = std::nullopt) const;
  // Trimmed value → label for each value that has a non-empty label; blank values are skipped.
  QList<QPair<QString, QString>> labelsForField(
      const QString& column, const QStringList& values,
      const std::optional<QString>& layerId = std::nullopt) const;

private:
  FieldMaps _fields;
  LayerMaps _layerFields;
};

}  // namespace terrakit
