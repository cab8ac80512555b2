/*
 * Holds the fixed table of page templates and applies one to a page's settings or legend. The
 * table is built once from the type lists below, and lookups hand out references into it. Applying
 * a template changes nothing in place: it returns a changed copy, and the visible item types are
 * left for the caller to use.
 */
#include "features/layout/print_layout_template.h"

namespace terrakit {

namespace {

QList<MapDecorationType> allTypes() {
  using T = MapDecorationType;
  return {T::mapFrame, T::title, T::legend, T::scaleBar, T::northArrow,
          T::neatline, T::grid,  T::remark, T::metadata};
}

QList<PrintLayoutTemplate> makeTemplates() {
  QList<MapDecorationType> withoutGrid = allTypes();
  // Only the last template uses this shortened list; the other two show all nine types.
  withoutGrid.removeAll(MapDecorationType::grid);
  return {
      {PrintLayoutTemplateId::forestrySurvey, QStringLiteral("林业调查图"),
       QStringLiteral("林地现状、调查成果、小班专题常用模板"), QStringLiteral("林地现状图"),
       QStringLiteral("制图单位"), QStringLiteral("调查年度"), QStringLiteral("CGCS2000 坐标系"),
       QStringLiteral("备注"), PrintLegendSourceMode::visibleLayers, true, allTypes()},
      {PrintLayoutTemplateId::landUseCurrent, QStringLiteral("国土现状图"),
       QStringLiteral("国土调查、现状分类、行政区成果常用模板"), QStringLiteral("国土利用现状图"),
       QStringLiteral("制图单位"), QStringLiteral("制图日期"), QStringLiteral("CGCS2000 坐标系"),
       QStringLiteral("备注"), PrintLegendSourceMode::visibleLayers, true, allTypes()},
      {PrintLayoutTemplateId::generalTopographic, QStringLiteral("通用地形图"),
       QStringLiteral("地形图、位置图、常规成果输出模板"), QStringLiteral("制图成果"),
       QStringLiteral("制图单位"), QStringLiteral("制图日期"), QStringLiteral("坐标系说明"),
       QStringLiteral("备注"), PrintLegendSourceMode::manual, false, withoutGrid},
  };
}

}  // namespace

const QList<PrintLayoutTemplate>& PrintLayoutTemplate::all() {
  // Built on first use and kept until the program ends, so references from all() and byId() stay
  // valid.
  static const QList<PrintLayoutTemplate> templates = makeTemplates();
  return templates;
}

const PrintLayoutTemplate& PrintLayoutTemplate::byId(PrintLayoutTemplateId id) {
  for (const PrintLayoutTemplate& t : all()) {
    if (t.id == id) return t;
  }
  return all().back();  // every id has a template
}

PrintLayoutSpec PrintLayoutTemplate::applyToSpec(const PrintLayoutSpec& settings) const {
  return settings.copyWith({.title = title,
                            .organization = organization,
                            .dateText = dateText,
                            .crsDescription = crsDescription,
                            .remark = remark});
}

PrintLegendTemplatePtr PrintLayoutTemplate::applyToLegend(const PrintLegendTemplate& legend) const {
  // Clearing the manual-edit mark goes with the new source mode; the general topographic template,
  // for instance, yields a manual source with auto-update off.
  return legend.copyWith(
      {.sourceMode = legendSourceMode, .autoUpdate = legendAutoUpdate, .hasManualEdits = false});
}

}  // namespace terrakit
