/*
 * Pins down how map labels are styled and worded: looking up a preset, filling a template from a
 * feature's attributes, deriving one style from another, and writing styles as JSON and as a hash.
 * A label config joins a template, whose escapes are resolved first, to a style taken from the
 * presets. The expected texts are exact, including key order and number format, so a change in any
 * written form fails here.
 */
#include "features/layers/label_style.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(LabelStyle, PresetsInDialogOrderAndUnknownIdsAreStandard) {
  QStringList ids;
  for (const LabelStyle& s : labelStylePresets()) ids << s.id;
  EXPECT_EQ(ids, (QStringList{"standard", "imagery", "plate", "accent", "title"}));
  for (const QString& id : ids) EXPECT_EQ(labelStyleById(id).id, id);
  // The lookup is an exact match: a capital letter or a leading blank already makes an id unknown,
  // and the first preset is returned.
  for (const char* id : {"custom", "", "unknown", "Standard", " plate"}) {
    EXPECT_EQ(labelStyleById(QString::fromUtf8(id)), labelStylePresets().first()) << id;
  }
  const LabelStyle plate = labelStyleById(QStringLiteral("plate"));
  EXPECT_EQ(plate.name, QStringLiteral("底板"));
  EXPECT_FALSE(plate.haloColor);
  EXPECT_EQ(plate.bgColor, 0xCC37474Fu);
  EXPECT_EQ(plate.maxLabels, 400);
  EXPECT_EQ(plate.minFeatPx, 40.0);
}

// An empty attrs is passed on as a null pointer, and an empty expected means that no label is
// drawn, which is different from an empty string.
struct RenderCase {
  const char* name;
  QString tmpl;
  std::optional<AttrMap> attrs;
  std::optional<QString> expected;
};

// Placeholders are replaced by attribute values, and the label is dropped when all of them turn
// out empty, even if literal text such as ㎡ remains. One filled value is enough to keep the whole
// text, so an empty area gives "A-01\n㎡". A template without placeholders needs no attributes and
// is trimmed.
TEST(LabelStyle, RenderLabelText) {
  const AttrMap both{{"XBH", "A-01"}, {"MIANJI", "12.5"}};
  const AttrMap noArea{{"XBH", "A-01"}, {"MIANJI", ""}};
  const AttrMap empty{{"XBH", ""}, {"MIANJI", ""}};
  const QString twoLines = QStringLiteral("{XBH}\n{MIANJI}㎡");
  const RenderCase cases[] = {
      {"both values", twoLines, both, QStringLiteral("A-01\n12.5㎡")},
      {"one empty value", twoLines, noArea, QStringLiteral("A-01\n㎡")},
      {"all values empty", twoLines, empty, std::nullopt},
      {"slash between empties", QStringLiteral("{XBH}/{MIANJI}"), empty, std::nullopt},
      {"no attributes", twoLines, std::nullopt, std::nullopt},
      {"missing field", QStringLiteral("{NOPE}"), both, std::nullopt},
      {"constant text", QStringLiteral("  林班 "), std::nullopt, QStringLiteral("林班")},
      {"blank text", QStringLiteral("   "), both, std::nullopt},
      {"empty template", QString(), both, std::nullopt},
      {"literal braces stay", QStringLiteral("{}{XBH}"), both, QStringLiteral("{}A-01")},
      {"inner placeholder only", QStringLiteral("{a{XBH}}"), both, QStringLiteral("{aA-01}")},
      {"names keep their blanks", QStringLiteral("{ XBH }"), both, std::nullopt},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(renderLabelText(c.tmpl, c.attrs ? &*c.attrs : nullptr), c.expected) << c.name;
  }
}

TEST(LabelStyle, TemplateFieldsAndEscapes) {
  // Names are listed once, in order of first appearance, so the second {A} adds nothing.
  EXPECT_EQ(labelTemplateFields(QStringLiteral("{A}-{B}/{A}")), (QStringList{"A", "B"}));
  EXPECT_TRUE(labelTemplateFields(QStringLiteral("{}")).isEmpty());
  EXPECT_EQ(labelTemplateFields(QStringLiteral("{ DLMC }")), (QStringList{" DLMC "}));

  // The doubled backslash puts two characters into the string, a backslash and an n, as a user
  // would type them into a text field.
  const QString typed = QStringLiteral("{XBH}\\n{DLMC}");
  LabelConfig config{true, unescapeTemplate(typed), labelStyleById({})};
  EXPECT_EQ(config.template_, QStringLiteral("{XBH}\n{DLMC}"));
  EXPECT_EQ(config.templateFields(), (QStringList{"XBH", "DLMC"}));
  // A typed \r\n collapses into one line break and \t becomes a tab. The real line break passes
  // through, and the unknown \x keeps its backslash.
  EXPECT_EQ(unescapeTemplate(QStringLiteral("a\\r\\nb\\tc\nd\\x")),
            QStringLiteral("a\nb\tc\nd\\x"));
}

TEST(LabelStyle, CopyWithAndLineStyles) {
  const LabelStyle title = labelStyleById(QStringLiteral("title"));
  const LabelStyle sized = title.copyWith({.minFeatPx = 10.0});
  EXPECT_EQ(sized.minFeatPx, 10.0);
  EXPECT_EQ(sized.lineStyles, title.lineStyles);

  const QList<LabelLineStyle> red{{0xFFFF0000u, {}, {}}};
  const LabelStyle own = title.copyWith({.lineStyles = std::optional(red)});
  EXPECT_EQ(own.lineStyles, red);
  EXPECT_EQ(own.minFeatPx, title.minFeatPx);
  // Two optionals are nested here: the outer one says that the field is to be replaced, the inner
  // one is the new value. A filled outer around an empty inner clears the line styles, whereas
  // leaving the field out keeps them.
  const LabelStyle none =
      title.copyWith({.lineStyles = std::optional<std::optional<QList<LabelLineStyle>>>(
                          std::optional<QList<LabelLineStyle>>())});
  EXPECT_FALSE(none.lineStyles);
  EXPECT_FALSE(none._lineAt(0));

  // The third and further lines take the last line style.
  ASSERT_TRUE(title._lineAt(0));
  EXPECT_EQ(title._lineAt(0)->fontSize, 14.0);
  EXPECT_EQ(title._lineAt(0)->weight, 800);
  for (int line : {1, 2, 7}) {
    const std::optional<LabelLineStyle> l = title._lineAt(line);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->fontSize, 11.0);
    EXPECT_EQ(l->weight, 500);
    EXPECT_FALSE(l->color);  // the style's own colour 0xFF455A64
  }
  EXPECT_FALSE(labelStyleById({})._lineAt(0));
  LabelStyle emptyList = title;
  // A list that is present but empty must give nothing as well, since there is no last entry to
  // fall back on.
  emptyList.lineStyles = QList<LabelLineStyle>{};
  EXPECT_FALSE(emptyList._lineAt(0));
}

TEST(LabelStyle, JsonForms) {
  const Json plate = labelStyleById(QStringLiteral("plate")).toJson();
  std::vector<std::string> keys;
  // Iteration follows the order in which the keys were written, so this comparison fixes the order
  // and not just the set of keys.
  for (auto it = plate.begin(); it != plate.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "fontSize", "color", "weight", "haloWidth",
                                      "bgColor", "bgRadius", "bgPad", "minFeatPx", "maxLabels"}));
  EXPECT_FALSE(plate.contains("haloColor"));
  EXPECT_EQ(plate["bgColor"].get<std::uint64_t>(), 3426174799u);
  EXPECT_EQ(plate["color"].get<std::uint64_t>(), 4294967295u);
  // Weights are written as steps of a hundred counted from zero: 500 becomes 4 and 800 becomes 7.
  EXPECT_EQ(plate["weight"], 5);
  EXPECT_EQ(plate["bgPad"].dump(), "[4.0,2.0,4.0,2.0]");
  EXPECT_EQ(plate["fontSize"].dump(), "12.0");

  const Json title = labelStyleById(QStringLiteral("title")).toJson();
  EXPECT_EQ(title["lineStyles"].dump(),
            R"([{"color":4280361249,"fontSize":14.0,"weight":7},{"fontSize":11.0,"weight":4}])");
  EXPECT_EQ(title["haloColor"].get<std::uint64_t>(), 0xFFFFFFFFu);
  // Unset members are left out, so a line style that sets nothing is an empty object.
  EXPECT_EQ(LabelLineStyle{}.toJson().dump(), "{}");

  const LabelConfig config{true, QStringLiteral("{A}"), labelStyleById({})};
  const Json c = config.toJson();
  EXPECT_EQ(c.begin().key(), "enabled");
  EXPECT_EQ(c["template"], "{A}");
  EXPECT_EQ(c["style"]["id"], "standard");
}

TEST(LabelStyle, VisualHashFollowsTheLook) {
  QSet<QString> hashes;
  for (const LabelStyle& s : labelStylePresets()) hashes << s.visualHash();
  // Five distinct hashes for five presets: if two presets shared one, the set would be smaller.
  EXPECT_EQ(hashes.size(), 5);

  const LabelStyle standard = labelStyleById({});
  LabelStyle renamed = standard;
  renamed.id = QStringLiteral("custom");
  renamed.name = QStringLiteral("自定义");
  renamed.minFeatPx = 10;  // where labels go, not how they look
  EXPECT_EQ(renamed.visualHash(), standard.visualHash());

  LabelStyle wider = standard;
  wider.haloWidth = 2;
  EXPECT_NE(wider.visualHash(), standard.visualHash());
  LabelStyle lined =
      standard.copyWith({.lineStyles = std::optional(QList<LabelLineStyle>{{{}, {}, 700}})});
  EXPECT_NE(lined.visualHash(), standard.visualHash());
  // Differs from the style above in the weight of its one line alone, so the hash has to cover the
  // contents of the line styles and not just their presence.
  LabelStyle bolder =
      standard.copyWith({.lineStyles = std::optional(QList<LabelLineStyle>{{{}, {}, 800}})});
  EXPECT_NE(lined.visualHash(), bolder.visualHash());

  // Unset colour and size are written as null and an unset weight as nothing, which leaves the
  // trailing comma. In the filled form below, the size 11.0 loses its fraction, unlike in JSON.
  EXPECT_EQ(LabelLineStyle{}.hash(), QStringLiteral("null,null,"));
  EXPECT_EQ((LabelLineStyle{0xFF000000u, 11.0, 500}.hash()), QStringLiteral("4278190080,11,4"));
}

}  // namespace
}  // namespace terrakit
