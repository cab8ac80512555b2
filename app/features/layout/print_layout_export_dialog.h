#pragma once
// The summary shown before a print export (导出制图成果): what will be exported, and the
// format to export it in.
#include "core/widgets/app_dialogs.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_legend_model.h"

#include <QFuture>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace terrakit {

// One row: a label in a fixed grey column and its value beside it.
class _SummaryLine : public QWidget {
public:
  _SummaryLine(const QString& label, const QString& value, QWidget* parent = nullptr);
};

class PrintLayoutExportDialog : public AppFormDialogShell {
  Q_OBJECT
public:
  PrintLayoutExportDialog(const PrintLayoutSpec& settings, const PrintLegendTemplate& legend,
                          const QString& rangeText, const QString& scaleText,
                          std::function<void(PrintExportFormat)> onSelected,
                          QWidget* parent = nullptr);

  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* exportButton(PrintExportFormat format) const;

private:
  PrintLayoutExportDialog(QWidget* content, const QList<QPushButton*>& actions,
                          std::function<void(PrintExportFormat)> onSelected, QWidget* parent);

  QPushButton* _cancel = nullptr;
  QPushButton* _png = nullptr;
  QPushButton* _jpeg = nullptr;
  QPushButton* _pdf = nullptr;
};

// "A4 纵向", "A3 横向".
QString printLayoutPaperLabel(const PrintLayoutSpec& settings);
// "手动图例", "当前可见图层，自动同步" or "当前可见图层，已冻结".
QString printLayoutLegendLabel(const PrintLegendTemplate& legend);

// Shows the summary for `settings` with its export format set to `format`; answers the
// chosen format, or none when it is closed without a choice.
QFuture<std::optional<PrintExportFormat>> showPrintLayoutExportDialog(
    QWidget* context, PrintExportFormat format, const PrintLegendTemplate& legend,
    const QString& rangeText, const QString& scaleText, const PrintLayoutSpec& settings);

}  // namespace terrakit
