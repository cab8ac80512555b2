#pragma once
// The undoable steps of an edit session. `redo` makes the change (it is also the first run),
// `undo` reverts it; every step skips a working index that is out of range. Commands carry
// features by value, so every vertex keeps its source longitude/latitude through undo and redo.
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

class EditCommand {
public:
  virtual ~EditCommand() = default;
  virtual void redo(EditSession& session) = 0;
  virtual void undo(EditSession& session) = 0;
  virtual QString label() const = 0;
};

class AddFeatureCmd : public EditCommand {
public:
  explicit AddFeatureCmd(EditableFeature feature) : feature(std::move(feature)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return QStringLiteral("新建要素"); }

  EditableFeature feature;
  int index = -1;
  std::optional<EditSession::SelectionSnapshot> savedSelection;
};

class AddFeaturesCmd : public EditCommand {
public:
  AddFeaturesCmd(QList<EditableFeature> features, QString label)
      : features(std::move(features)), _label(std::move(label)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return _label; }

  QList<EditableFeature> features;
  int first = -1;
  int count = 0;
  std::optional<EditSession::SelectionSnapshot> savedSelection;

private:
  QString _label;
};

// Working index → the features taking its place (an empty list deletes it).
class ReplaceFeaturesCmd : public EditCommand {
public:
  ReplaceFeaturesCmd(QMap<int, QList<EditableFeature>> replacements, QString label)
      : replacements(std::move(replacements)), _label(std::move(label)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return _label; }

  QMap<int, QList<EditableFeature>> replacements;
  QMap<int, EditableFeature> removed;  // filled by redo

private:
  QString _label;
};

class MergeFeaturesCmd : public EditCommand {
public:
  MergeFeaturesCmd(QList<int> indices, EditableFeature merged)
      : indices(std::move(indices)), merged(std::move(merged)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return QStringLiteral("合并要素"); }

  QList<int> indices;
  EditableFeature merged;
  QList<std::pair<int, EditableFeature>> removed;  // filled by redo, ascending
  int mergedIndex = -1;
};

class GeometryEditCmd : public EditCommand {
public:
  GeometryEditCmd(int index, EditableFeature before, EditableFeature after, QString label)
      : index(index),
        before(std::move(before)),
        after(std::move(after)),
        _label(std::move(label)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return _label; }

  int index;
  EditableFeature before;
  EditableFeature after;

private:
  QString _label;
};

class MultiGeometryEditCmd : public EditCommand {
public:
  MultiGeometryEditCmd(QMap<int, EditableFeature> before, QMap<int, EditableFeature> after,
                       QString label)
      : before(std::move(before)), after(std::move(after)), _label(std::move(label)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return _label; }

  QMap<int, EditableFeature> before;
  QMap<int, EditableFeature> after;

private:
  QString _label;
};

class AttrEditCmd : public EditCommand {
public:
  AttrEditCmd(int index, QString field, QString newValue)
      : index(index), field(std::move(field)), newValue(std::move(newValue)) {}
  void redo(EditSession& session) override;
  void undo(EditSession& session) override;
  QString label() const override { return QStringLiteral("编辑属性"); }

  int index;
  QString field;
  QString newValue;
  std::optional<QString> oldValue;  // set by redo
  bool existed = false;             // set by redo
};

// Copies the geometry (type, rings, hole flags) of `source` into `target`; attributes stay.
void _replaceGeometry(EditableFeature& target, const EditableFeature& source);

}  // namespace terrakit
