#pragma once
// The legend editor "制图图例": the legend's settings on the left, its tree and item list in
// the middle and a live preview on the right. Every edit makes a new legend that all four
// areas show at once; "应用" answers the edited legend, closing discards it.
#include "features/layout/print_legend_model.h"
#include "features/layout/print_legend_tree.h"

#include "core/widgets/app_dialogs.h"

#include <QFuture>
#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace terrakit {

class PrintLegendPreviewFrame;

// The legend regenerated from the open map under the given legend's settings.
using PrintLegendDraftGenerator = std::function<PrintLegendTemplatePtr(const PrintLegendTemplate&)>;

// A label with the value (to the nearest whole number) and a slider in `divisions` steps.
class _NumberSlider : public QWidget {
  Q_OBJECT
public:
  _NumberSlider(const QString& label, double value, double min, double max, int divisions,
                std::function<void(double)> onChanged, QWidget* parent = nullptr);
  void setValue(double value);
  QSlider* slider() const { return _slider; }
  double value() const;

private:
  double _min, _max;
  int _divisions;
  QSlider* _slider;
  QLabel* _value;
};

// "边框色" and five round swatches; the current colour has a dark ring.
class _ColorSwatches : public QWidget {
  Q_OBJECT
public:
  static const QList<quint32>& colors();
  _ColorSwatches(quint32 current, std::function<void(quint32)> onChanged,
                 QWidget* parent = nullptr);
  void setCurrent(quint32 current);
  QList<QPushButton*> swatches() const { return _swatches; }

private:
  QList<QPushButton*> _swatches;
};

// A grey label in a 64 px column and a bold value.
class _InfoLine : public QWidget {
  Q_OBJECT
public:
  _InfoLine(const QString& label, const QString& value, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const { return _value->text(); }

private:
  QLabel* _value;
};

// A small light box with a label.
class _GroupChip : public QLabel {
  Q_OBJECT
public:
  explicit _GroupChip(const QString& label, QWidget* parent = nullptr);
};

class _LegendSettings : public QWidget {
  Q_OBJECT
public:
  _LegendSettings(PrintLegendTemplatePtr legend, std::function<void()> onResync,
                  PrintLegendChanged onChanged, QWidget* parent = nullptr);
  void setTemplate(PrintLegendTemplatePtr legend);

private:
  void report(const PrintLegendTemplateChanges& changes);

  PrintLegendTemplatePtr _legend;
  PrintLegendChanged _onChanged;
  QLineEdit* _title = nullptr;
  QComboBox* _source = nullptr;
  QCheckBox* _autoUpdate = nullptr;
  QCheckBox* _extentOnly = nullptr;
  _InfoLine* _syncState = nullptr;
  QLabel* _note = nullptr;
  QComboBox* _columns = nullptr;
  _NumberSlider* _fontSize = nullptr;
  _NumberSlider* _lineHeight = nullptr;
  _NumberSlider* _symbolWidth = nullptr;
  _ColorSwatches* _border = nullptr;
  QComboBox* _scale = nullptr;
  _InfoLine* _itemCount = nullptr;
  _InfoLine* _ratio = nullptr;
  _InfoLine* _groundText = nullptr;
};

// Every row of the legend, hidden ones included: move up and down, visibility, label.
class _LegendItemEditor : public QWidget {
  Q_OBJECT
public:
  _LegendItemEditor(PrintLegendTemplatePtr legend, PrintLegendChanged onChanged,
                    QWidget* parent = nullptr);
  void setTemplate(PrintLegendTemplatePtr legend);

private:
  struct Row {
    QPushButton* up;
    QPushButton* down;
    QCheckBox* visible;
    QLineEdit* label;
    QString shown;  // the label the field was last given
  };
  void _rebuildRows();
  void _updateRows();

  PrintLegendTemplatePtr _legend;
  PrintLegendChanged _onChanged;
  QVBoxLayout* _rowsLayout = nullptr;
  QWidget* _rowsBox = nullptr;
  QList<Row> _rows;
};

// The dialog's body and the legend being edited.
class _PrintLegendDialogState : public QWidget {
  Q_OBJECT
public:
  _PrintLegendDialogState(PrintLegendTemplatePtr legend, PrintLegendDraftGenerator generateDraft,
                          QWidget* parent = nullptr);

  // Makes the legend follow the map again and regenerates its rows from the open map.
  void _resyncFromCurrentMap();
  const PrintLegendTemplatePtr& legendTemplate() const { return _template; }
  PrintLegendPreviewFrame* preview() const { return _preview; }

private:
  void _setTemplate(PrintLegendTemplatePtr legend);
  // A legend that follows the map is regenerated from it at once.
  void _onSettingsChanged(const PrintLegendTemplatePtr& legend);

  PrintLegendTemplatePtr _template;
  PrintLegendDraftGenerator _generateDraft;
  _LegendSettings* _settings = nullptr;
  PrintLegendTree* _tree = nullptr;
  _LegendItemEditor* _items = nullptr;
  PrintLegendPreviewFrame* _preview = nullptr;
};

class PrintLegendDialog : public AppDialog {
  Q_OBJECT
public:
  PrintLegendDialog(PrintLegendTemplatePtr legend, PrintLegendDraftGenerator generateDraft,
                    std::function<void(const PrintLegendTemplatePtr&)> onApply,
                    QWidget* parent = nullptr);

  _PrintLegendDialogState* state() const { return _state; }
  QSize sizeHint() const override;

private:
  _PrintLegendDialogState* _state;
};

// Opens the editor over `context`'s window; answers the edited legend on "应用", none when it
// is closed otherwise.
QFuture<std::optional<PrintLegendTemplatePtr>> showPrintLegendDialog(
    QWidget* context, PrintLegendDraftGenerator generateDraft, PrintLegendTemplatePtr legend);

}  // namespace terrakit
