#pragma once
// The dissolve dialog: which features take part (all, the filtered ones, the selected ones) and
// whether polygons are merged by a field's value or only where they meet.
#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/widgets/app_dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace terrakit {

enum class DissolveLayerScope { all, filtered, selected };

// "all", "filtered", "selected": what callers hand on.
QString dissolveLayerScopeName(DissolveLayerScope scope);
// "DissolveLayerScope.all", ...
QString dissolveLayerScopeText(DissolveLayerScope scope);
// The dialog's row labels: "全部要素", "当前筛选", "已选要素".
QString dissolveLayerScopeLabel(DissolveLayerScope scope);

// `all`, then `filtered` with a filter, then `selected` with a selection.
QList<DissolveLayerScope> availableDissolveLayerScopes(bool hasFilter, bool hasSelection);

struct DissolveLayerOptions {
  std::optional<QString> field;  // none: merge where polygons meet, without a field
  DissolveLayerScope scope = DissolveLayerScope::all;
};

// A dense row with a radio mark in front of its label: filled in the theme's primary colour
// when chosen, empty otherwise.
class DissolveChoiceRow : public QAbstractButton {
  Q_OBJECT
public:
  DissolveChoiceRow(const QString& label, bool chosen, QWidget* parent = nullptr);
  bool isChosen() const { return _chosen; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool _chosen;
};

class DissolveLayerDialog : public AppDialog {
  Q_OBJECT
public:
  using Submit = std::function<void(const DissolveLayerOptions&)>;
  DissolveLayerDialog(const QString& layerName, const QStringList& fieldNames, bool hasFilter,
                      bool hasSelection, Submit submit, QWidget* parent = nullptr);

  DissolveLayerScope scope() const { return _scope; }
  std::optional<QString> chosenField() const { return _field; }

  QLabel* titleLabel() const { return _title; }
  QList<DissolveChoiceRow*> scopeRows() const { return _scopeRows; }
  DissolveChoiceRow* noFieldRow() const { return _noFieldRow; }
  QList<DissolveChoiceRow*> fieldRows() const { return _fieldRows; }
  QLabel* noMatchLabel() const { return _noMatch; }  // null while some field matches
  QLineEdit* searchBox() const { return _search; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* startButton() const { return _start; }

  // The fields whose lower-cased name contains the trimmed, lower-cased search text.
  static QStringList matchingFields(const QStringList& fields, const QString& search);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void rebuild();
  void fitWidth();

  QStringList _fields;
  QList<DissolveLayerScope> _scopes;
  Submit _submit;
  DissolveLayerScope _scope;
  std::optional<QString> _field;

  QLabel* _title = nullptr;
  QWidget* _content = nullptr;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _scopeBox = nullptr;
  QVBoxLayout* _fieldBox = nullptr;
  QWidget* _fieldList = nullptr;
  QList<DissolveChoiceRow*> _scopeRows;
  DissolveChoiceRow* _noFieldRow = nullptr;
  QList<DissolveChoiceRow*> _fieldRows;
  QLabel* _noMatch = nullptr;
  QLineEdit* _search = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _start = nullptr;
};

// Opens the dialog over `context`'s window; the answer is none when it closes without
// "开始融合".
QFuture<std::optional<DissolveLayerOptions>> showDissolveLayerDialog(QWidget* context,
                                                                     const QString& layerName,
                                                                     const QStringList& fieldNames,
                                                                     bool hasFilter,
                                                                     bool hasSelection);

}  // namespace terrakit
