#pragma once
// The page settings dialog "制图布局": paper and orientation, the map range, the scale, DPI,
// margin, the five title-block texts and the export format. A template chip applies its
// template to the open page at once; the footer's export buttons start an export with the
// settings on screen and leave the dialog open; "应用" answers the settings.
#include "features/layout/print_layout_enums.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_layout_template.h"

#include "core/widgets/app_dialogs.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace terrakit {

using PrintLayoutExportCallback = std::function<void(const PrintLayoutSpec&, PrintExportFormat)>;
using PrintLayoutTemplateCallback = std::function<void(const PrintLayoutTemplate&)>;

// The dialog's controls and what they hold; the body of the dialog.
class _PrintLayoutDialogState : public QWidget {
  Q_OBJECT
public:
  _PrintLayoutDialogState(const PrintLayoutSpec& printSettings,
                          QList<PrintLayoutTemplate> templates, PrintLayoutExportCallback onExport,
                          PrintLayoutTemplateCallback onApplyTemplate, QWidget* parent = nullptr);

  // The settings the controls hold: numbers that do not read fall back (DPI and margin to
  // the opening settings, the scale to the last chosen value) and all are limited to range.
  PrintLayoutSpec _buildSpec() const;
  // Starts an export of the settings on screen in `format`; the dialog stays.
  void _export(PrintExportFormat format);
  // Selects the template, fills the five title-block fields and applies it to the page at once.
  void _applyTemplate(const PrintLayoutTemplate& layoutTemplate);
  // 10.0 → "10", 7.5 → "7.5".
  static QString _formatNumber(double value);

  PrintPageSize _pageSize;
  PrintPageOrientation _orientation;
  PrintLayoutRangeMode _rangeMode;
  PrintScaleMode _scaleMode;
  int _scaleDenominator;
  PrintExportFormat _exportFormat;
  QLineEdit* _customScale = nullptr;
  QLineEdit* _dpi = nullptr;
  QLineEdit* _margin = nullptr;
  QLineEdit* _title = nullptr;
  QLineEdit* _organization = nullptr;
  QLineEdit* _date = nullptr;
  QLineEdit* _crs = nullptr;
  QLineEdit* _remark = nullptr;
  std::optional<PrintLayoutTemplateId> _selectedTemplateId;

private:
  QWidget* _field(const QString& label, QLineEdit*& buffer, const QString& text, const QString& id);
  QLabel* _sectionTitle(const QString& text);
  QAbstractButton* _chip(const QString& text, const QString& id, std::function<void()> onTap,
                         std::function<bool()> selected);
  // Shows the state: chips selected, the fixed-scale controls, notes.
  void _redraw();

  PrintLayoutSpec _opening;
  QList<PrintLayoutTemplate> _templates;
  PrintLayoutExportCallback _onExport;
  PrintLayoutTemplateCallback _onApplyTemplate;
  QList<QPair<QAbstractButton*, std::function<bool()>>> _chips;
  QWidget* _fixedScale = nullptr;
  QLabel* _templateDescription = nullptr;
  QLabel* _pdfNote = nullptr;
};

class PrintLayoutDialog : public AppDialog {
  Q_OBJECT
public:
  PrintLayoutDialog(const PrintLayoutSpec& printSettings, PrintLayoutExportCallback onExport,
                    std::function<void(const PrintLayoutSpec&)> onSubmit,
                    QList<PrintLayoutTemplate> templates,
                    PrintLayoutTemplateCallback onApplyTemplate, QWidget* parent = nullptr);

  _PrintLayoutDialogState* state() const { return _state; }
  QSize sizeHint() const override;

private:
  _PrintLayoutDialogState* _state;
};

// Opens the dialog over `context`'s window with the three templates (林业调查图, 国土现状图,
// 通用地形图); answers the settings of "应用", or none when it is closed otherwise.
QFuture<std::optional<PrintLayoutSpec>> showPrintLayoutDialog(
    QWidget* context, PrintLayoutExportCallback onExport,
    PrintLayoutTemplateCallback onApplyTemplate, const PrintLayoutSpec& printSettings);

}  // namespace terrakit
