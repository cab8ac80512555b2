#pragma once
// A conversation's own code lists: for each column name a map from code to label, for all layers
// or for one layer only. A value: every operation returns a new codebook.
#include <QList>
#include <QPair>
#include <QString>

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

  bool isEmpty() const { return _fields.isEmpty() && _layerFields.isEmpty(); }
  int entryCount() const;
  int layerEntryCount() const;
  // Incoming codes override; column names and layer ids match trimmed and case-blind, keeping the
  // first spelling.
  ProjectCodebook merge(const ProjectCodebook& other) const;

private:
  FieldMaps _fields;
  LayerMaps _layerFields;
};

}  // namespace terrakit
