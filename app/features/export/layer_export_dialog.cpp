/*
 * Shows a modal form for the format, scope and coordinate system of a layer export and hands the
 * answer back as a future. The constructor builds the controls; their handlers write to the shared
 * `_choice` and then call refresh(), which sets the checked marks and the CRS label from it. The
 * widgets thus follow the choice and are not read back. The coordinate system comes from a second
 * dialog that answers later. No file is written here: the caller gets the choice, or an empty
 * answer when the dialog is not accepted.
 */
#include "features/export/layer_export_dialog.h"

#include "core/async/when_finished.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/attributes/chip_flow_layout.h"
#include "features/export/export_formats.h"
#include "features/layers/map_crs_picker.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

AppIconDescription globeIcon() {
  return {appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}), appSvgPath("M3 12h18"),
          appSvgPath("M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18")};
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  setAppTextStyle(l, AppTextStyle::titleSmall);
  setAppTextColor(l, AppColorRole::textPrimary);
  return l;
}

QPushButton* chip(const QString& label, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(name);
  b->setCheckable(true);
  setAppButtonKind(b, AppButtonKind::chip);  // the theme's chip look marks the chosen one
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // the focused chip instead of the dialog's default button.
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

LayerExportDialog::LayerExportDialog(bool hasFilter, LayerCrsSpec proposed, double centerLng,
                                     QWidget* parent)
    : AppDialog(parent), _proposed(proposed), _centerLng(centerLng) {
  setObjectName(QStringLiteral("layerExportDialog"));
  setWindowTitle(QStringLiteral("导出图层"));
  // Set before the controls exist, because refresh() at the end of the constructor reads it. The
  // scope starts as "filtered" under the same condition that adds that chip below, so the starting
  // scope has a chip to mark.
  _choice = {QStringLiteral("geojson"),
             hasFilter ? QStringLiteral("filtered") : QStringLiteral("all"), proposed};

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("导出图层"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  setAppTextColor(title, AppColorRole::textPrimary);
  column->addWidget(title);

  column->addWidget(heading(QStringLiteral("格式"), this));
  auto* formats = new QWidget(this);
  auto* formatFlow = new ChipFlowLayout(formats);
  // Chips are stored in table order; refresh() relies on chip i belonging to format i.
  for (const VectorExportFormat& f : vectorExportFormats()) {
    QPushButton* b = chip(f.label, QStringLiteral("format_") + f.id, formats);
    // A click on a checkable button flips its mark before this handler runs, so clicking the
    // chosen chip would clear it. refresh() sets the mark again from `_choice`.
    connect(b, &QPushButton::clicked, this, [this, id = f.id] {
      _choice.formatId = id;
      refresh();
    });
    formatFlow->addWidget(b);
    _formatChips << b;
  }
  column->addWidget(formats);

  column->addWidget(heading(QStringLiteral("范围"), this));
  auto* scopes = new QHBoxLayout;
  scopes->setSpacing(6);
  QList<std::pair<QString, QString>> scopeRows = {
      {QStringLiteral("全部要素"), QStringLiteral("all")}};
  if (hasFilter)
    scopeRows.append(std::make_pair(QStringLiteral("当前筛选"), QStringLiteral("filtered")));
  for (const auto& [label, scope] : scopeRows) {
    QPushButton* b = chip(label, QStringLiteral("scope_") + scope, this);
    // `scope` refers into `scopeRows`, which ends with the constructor, so the handler keeps its
    // own copy.
    connect(b, &QPushButton::clicked, this, [this, scope = scope] {
      _choice.scope = scope;
      refresh();
    });
    scopes->addWidget(b);
    _scopeChips << b;
  }
  scopes->addStretch(1);
  column->addLayout(scopes);

  column->addWidget(heading(QStringLiteral("坐标系"), this));
  _crsButton = new QPushButton(this);
  _crsButton->setObjectName(QStringLiteral("exportCrsButton"));
  _crsButton->setAutoDefault(false);
  _crsButton->setIcon(appQIcon(globeIcon(), 18, AppWorkbenchTheme::of(this).textMuted));
  _crsButton->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 10px;"));
  _crsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(_crsButton, &QPushButton::clicked, this, [this] { pickCrs(); });
  column->addWidget(_crsButton);

  const AppDialogActions actions = appDialogActions(this, QStringLiteral("导出"));
  _cancel = actions.cancel;
  _export = actions.confirm;
  _export->setObjectName(QStringLiteral("exportConfirm"));
  connect(_export, &QPushButton::clicked, this, &QDialog::accept);
  column->addSpacing(8);
  // The buttons stay at the dialog's bottom edge, in the same place for every layer: the width
  // is fixed, so the format chips wrap the same way whatever the coordinate system's label.
  column->addStretch(1);
  column->addLayout(actions.row);
  setFixedWidth(kWidth);
  // Runs last because it uses `_crsButton` and both chip lists, which must be filled by then.
  refresh();
}

// Fixes the height just before the dialog appears. Where the layout's height depends on its width,
// as with wrapping rows, it is asked for the height at `kWidth`; otherwise its size hint counts. A
// result of 0 or less leaves the height unchanged.
void LayerExportDialog::showEvent(QShowEvent* event) {
  // Styles can change fonts and padding, so they are applied before measuring; otherwise the
  // height could be taken from unstyled widgets.
  for (QWidget* w : findChildren<QWidget*>()) w->ensurePolished();
  if (QLayout* l = layout()) {
    l->activate();
    const int height =
        l->hasHeightForWidth() ? l->totalHeightForWidth(kWidth) : l->totalSizeHint().height();
    if (height > 0) setFixedHeight(height);
  }
  AppDialog::showEvent(event);
}

void LayerExportDialog::setCrs(const LayerCrsSpec& crs) {
  _choice.crs = crs;
  refresh();
}

// The picker starts from the present choice, while the pinned entry and the original code come
// from `_proposed`, which a pick does not change. After switching to another system, reopening the
// picker still passes the first proposal along.
void LayerExportDialog::pickCrs() {
  CrsPickerOptions options;
  options.title = QStringLiteral("选择导出坐标系");
  options.currentCode = _choice.crs.epsg;
  options.centerLng = _centerLng;
  options.pinnedSpecs = {_proposed};
  options.originalEpsg = _proposed.epsg;
  // The answer arrives after this method has returned, and the dialog may be gone by then; the
  // pointer turns null in that case.
  QPointer<LayerExportDialog> self(this);
  whenFinished(showCrsPickerDialog(this, options), this,
               [self](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 // Flattens two levels of optional: a missing result and a picker closed without a
                 // pick both end up empty, and the current choice stays.
                 const std::optional<LayerCrsSpec> picked = resultOf(f).value_or(std::nullopt);
                 if (picked && self) self->setCrs(*picked);
               });
}

void LayerExportDialog::refresh() {
  const QList<VectorExportFormat>& formats = vectorExportFormats();
  for (qsizetype i = 0; i < _formatChips.size(); ++i)
    _formatChips[i]->setChecked(formats[i].id == _choice.formatId);
  // Scope chips are recognised by object name, so the "scope_" prefix here must match the one
  // given in the constructor.
  for (QPushButton* b : _scopeChips)
    b->setChecked(b->objectName() == QStringLiteral("scope_") + _choice.scope);
  // One line: a long label is cut with an ellipsis rather than wrapped.
  const QFontMetrics fm(_crsButton->font());
  // A spec without a label is shown by its code: 4326 gives "EPSG:4326".
  const QString label = _choice.crs.label.isEmpty()
                            ? QStringLiteral("EPSG:%1").arg(_choice.crs.epsg)
                            : _choice.crs.label;
  // The 48 equals the column's left and right margins of 24 each. The tooltip keeps the full text
  // when the button's is cut.
  _crsButton->setText(fm.elidedText(label, Qt::ElideRight, kWidth - 48 - 40));
  _crsButton->setToolTip(label);
}

QFuture<std::optional<LayerExportChoice>> showLayerExportDialog(QWidget* context, bool hasFilter,
                                                                const LayerCrsSpec& proposed,
                                                                double centerLng) {
  auto* dialog = new LayerExportDialog(hasFilter, proposed, centerLng, context);
  QPointer<LayerExportDialog> guard(dialog);
  return openAppModalForAnswer<std::optional<LayerExportChoice>>(
      dialog,
      [guard](int code) -> std::optional<LayerExportChoice> {
        // The choice is copied out while the dialog still exists. Any code other than Accepted, or
        // a dialog already destroyed, gives an empty answer, so callers have one case to test for.
        if (code != QDialog::Accepted || !guard) return std::nullopt;
        return guard->choice();
      },
      std::optional<LayerExportChoice>());
}

}  // namespace terrakit
