/*
 * Checks how a field's name is found and replaced in the places that can refer to it: label
 * templates, filter conditions and the classification field. Detection and renaming run over the
 * same kinds of input, so both are held to whole-name matching and near misses such as {AB} stay
 * as they are. The last test hands all three sources to the collector and reads back the labels of
 * the affected features.
 */
#include "features/attributes/field_dependency.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

Json cond(const char* field, const char* op, Json value) {
  return Json{{"field", field}, {"op", op}, {"value", std::move(value)}};
}

// An advanced item whose "groups" nest two levels deep, `field` only in the innermost group.
Json nestedAdvanced(const char* field) {
  Json inner{{"logic", "AND"},
             {"conditions", Json::array({cond(field, "=", "x")})},
             {"groups", Json::array()}};
  // This level has its own condition on "B". Renaming A to B must give the same tree as building
  // it with "B", which shows this condition is left alone.
  Json middle{{"logic", "OR"},
              {"conditions", Json::array({cond("B", "=", 1)})},
              {"groups", Json::array({inner})}};
  // The outermost conditions are empty, so a match is found only by descending through both levels
  // of groups.
  Json top{{"logic", "AND"}, {"conditions", Json::array()}, {"groups", Json::array({middle})}};
  return Json::array({Json{{"advanced", top}}});
}

TEST(FieldDependency, LabelTemplates) {
  const QString tmpl = QStringLiteral("{名称}\n{面积}㎡");
  EXPECT_TRUE(labelTemplateUsesField(tmpl, QStringLiteral("面积")));
  EXPECT_FALSE(labelTemplateUsesField(tmpl, QStringLiteral("面")));
  // Spaces inside the braces belong to the name, so "{ DLMC }" is no use of DLMC.
  EXPECT_FALSE(labelTemplateUsesField(QStringLiteral("{ DLMC }"), QStringLiteral("DLMC")));
  EXPECT_FALSE(labelTemplateUsesField(QStringLiteral("{}"), QString()));
  EXPECT_FALSE(labelTemplateUsesField(std::nullopt, QStringLiteral("A")));

  EXPECT_EQ(renameFieldInLabelTemplate(QStringLiteral("{A}{A}"), "A", "B"),
            QStringLiteral("{B}{B}"));
  // Only the exact text {A} is replaced. In {{A}} that is the inner pair, and the outer braces
  // remain.
  EXPECT_EQ(renameFieldInLabelTemplate(QStringLiteral("{A}/{AB}-{ A }{{A}}"), "A", "名"),
            QStringLiteral("{名}/{AB}-{ A }{{名}}"));
  EXPECT_EQ(renameFieldInLabelTemplate(QStringLiteral("{A}"), "A", "A"), QStringLiteral("{A}"));
  EXPECT_EQ(renameFieldInLabelTemplate(QStringLiteral("{A}"), "", "B"), QStringLiteral("{A}"));
}

TEST(FieldDependency, FilterSpecs) {
  const Json filter = Json::array({cond("A", ">=", 5), cond("A", "<=", 10), cond("C", "=", "x")});
  EXPECT_TRUE(filterSpecUsesField(filter, QStringLiteral("C")));
  // "value" occurs as a key in each condition, but only what stands under "field" counts.
  EXPECT_FALSE(filterSpecUsesField(filter, QStringLiteral("value")));
  EXPECT_FALSE(filterSpecUsesField(filter, QString()));
  EXPECT_FALSE(filterSpecUsesField(nullptr, QStringLiteral("A")));
  EXPECT_TRUE(filterSpecUsesField(nestedAdvanced("深"), QStringLiteral("深")));
  // Malformed parts are skipped: a non-array "conditions", a non-object element.
  const Json odd = Json::array({Json{{"advanced", Json{{"conditions", "A"}}}}, 5, "A"});
  EXPECT_FALSE(filterSpecUsesField(odd, QStringLiteral("A")));

  // A copy to compare with later: the rename returns a new value and must leave its argument
  // unchanged.
  const Json before = filter;
  const Json renamed = renameFieldInFilterSpec(filter, "A", "B");
  EXPECT_EQ(renamed, Json::array({cond("B", ">=", 5), cond("B", "<=", 10), cond("C", "=", "x")}));
  EXPECT_EQ(filter, before);
  const Json ab = Json::array({cond("AB", "=", 1)});
  EXPECT_EQ(renameFieldInFilterSpec(ab, "A", "B"), ab);
  EXPECT_EQ(renameFieldInFilterSpec(nestedAdvanced("A"), "A", "B"), nestedAdvanced("B"));
  EXPECT_EQ(renameFieldInFilterSpec(odd, "A", "B"), odd);
  EXPECT_TRUE(renameFieldInFilterSpec(nullptr, "A", "B").is_null());
  // Keys keep their order.
  EXPECT_EQ(renamed[0].begin().key(), "field");
}

TEST(FieldDependency, CollectAndEffectLabels) {
  const Json filter = Json::array({cond("面积", ">", 1)});
  const FieldDependencyInfo labelsAndFilter = collectFieldDependencies(
      QStringLiteral("类型"), QStringLiteral("面积"), filter, QStringLiteral("{面积}"));
  EXPECT_EQ(labelsAndFilter.effectLabels(), (QStringList{"标注", "筛选"}));
  EXPECT_EQ(labelsAndFilter.effectLabels().join(QStringLiteral("、")),
            QStringLiteral("标注、筛选"));

  const FieldDependencyInfo all = collectFieldDependencies(
      QStringLiteral("面积"), QStringLiteral("面积"), filter, QStringLiteral("{面积}"));
  // The order is set by the labels, not by the arguments: classification is passed first but
  // listed second.
  EXPECT_EQ(all.effectLabels(), (QStringList{"标注", "分类着色", "筛选"}));

  const FieldDependencyInfo none =
      collectFieldDependencies(std::nullopt, QStringLiteral("面积"), nullptr, std::nullopt);
  EXPECT_FALSE(none.any());
  EXPECT_TRUE(none.effectLabels().isEmpty());
  // Classification compares exactly.
  EXPECT_FALSE(collectFieldDependencies(QStringLiteral("Area"), QStringLiteral("area"), nullptr,
                                        std::nullopt)
                   .usedByClassification);
}

}  // namespace
}  // namespace terrakit
