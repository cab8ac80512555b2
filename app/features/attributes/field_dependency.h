#pragma once
// Which display settings of a vector layer use a field (its label template, its
// classification, its filter description), and the rewrite of the template and the filter
// description for a renamed field. Pure functions of the values handed in.
#include <QString>
#include <QStringList>

#include <optional>

#include "core/json.h"

namespace terrakit {

struct FieldDependencyInfo {
  bool usedByLabels = false;
  bool usedByClassification = false;
  bool usedByFilter = false;

  bool any() const { return usedByLabels || usedByClassification || usedByFilter; }
  // "标注", "分类着色", "筛选", in this order, each when its flag is set.
  QStringList effectLabels() const;
};

// `filterSpec` null stands for no filter.
FieldDependencyInfo collectFieldDependencies(const std::optional<QString>& classificationField,
                                             const QString& field, const Json& filterSpec,
                                             const std::optional<QString>& labelTemplate);
// True when some "field" of the description (at any depth under "advanced", "conditions" and
// "groups") is exactly `field`; the search stops at the first hit.
bool filterSpecUsesField(const Json& filterSpec, const QString& field);
// True when a {placeholder} of the template names exactly `field`.
bool labelTemplateUsesField(const std::optional<QString>& tmpl, const QString& field);
// A new description with every "field" equal to `oldName` set to `newName`, at any depth; the
// input is left as it is. Null stays null.
Json renameFieldInFilterSpec(const Json& filterSpec, const QString& oldName,
                             const QString& newName);
// Every {oldName} placeholder becomes {newName}; the rest of the text stays.
QString renameFieldInLabelTemplate(const QString& tmpl, const QString& oldName,
                                   const QString& newName);

}  // namespace terrakit
