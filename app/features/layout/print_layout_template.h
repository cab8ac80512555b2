#pragma once
// The three page templates: title-block texts, the legend's source and which page items stay
// visible. The page settings dialog offers them in the order of `all()`.
#include "features/layout/print_layout_enums.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_legend_model.h"

#include <QList>
#include <QString>

namespace terrakit {

struct PrintLayoutTemplate {
  PrintLayoutTemplateId id;
  QString name;
  QString description;
  QString title;
  QString organization;
  QString dateText;
  QString crsDescription;
  QString remark;
  PrintLegendSourceMode legendSourceMode;
  bool legendAutoUpdate;
  // The item types that stay visible when the template is applied to a page.
  QList<MapDecorationType> visibleTypes;

  // forestrySurvey, landUseCurrent, generalTopographic.
  static const QList<PrintLayoutTemplate>& all();
  static const PrintLayoutTemplate& byId(PrintLayoutTemplateId id);

  // The settings with the five title-block texts replaced; paper, scale and output unchanged.
  PrintLayoutSpec applyToSpec(const PrintLayoutSpec& settings) const;
  // The legend with the template's source mode and auto-update and without manual edits.
  PrintLegendTemplatePtr applyToLegend(const PrintLegendTemplate& legend) const;
};

}  // namespace terrakit
