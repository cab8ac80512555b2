/*
 * Builds, compares and serialises label styles, and turns a template with {field} placeholders
 * into the text of one feature's label. The presets live in one list built on first use, and
 * lookup by id falls back to its first entry. The two hash methods join the visible properties
 * into a text key, while the JSON methods write plain objects and leave out absent optionals.
 * Field listing and rendering share one placeholder pattern, so both agree on what a placeholder
 * is. Typed escapes are resolved by a separate function that rendering does not call.
 */
#include "features/layers/label_style.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// With 17 significant digits two different finite doubles cannot give the same text, which the
// hashes rely on.
QString numberText(double v) { return QString::number(v, 'g', 17); }

QString colorText(const std::optional<LabelColor>& c) {
  return c ? QString::number(*c) : QStringLiteral("null");
}

// Members without a parameter here, such as font size, weight and padding, keep the defaults of
// LabelStyle.
LabelStyle preset(const char* id, const QString& name, LabelColor color,
                  std::optional<LabelColor> halo, double haloWidth, std::optional<LabelColor> bg) {
  LabelStyle s;
  s.id = QString::fromLatin1(id);
  s.name = name;
  s.color = color;
  s.haloColor = halo;
  s.haloWidth = haloWidth;
  s.bgColor = bg;
  return s;
}

}  // namespace

// Adding 50 before the integer division rounds to the nearest hundred: 600 gives 6 - 1 = 5, 650
// gives 7 - 1 = 6. The clamp catches the ends, so 0 gives 0 and 1000 gives 8.
int labelWeightIndex(int weight) { return std::clamp((weight + 50) / 100 - 1, 0, 8); }

// ---- LabelLineStyle -----------------------------------------------------------------------

QString LabelLineStyle::hash() const {
  // Absent members keep their place, so the commas still tell which is which: colour unset, size
  // 11 and weight 500 give "null,11,4".
  return colorText(color) + u',' + (fontSize ? numberText(*fontSize) : QStringLiteral("null")) +
         u',' + (weight ? QString::number(labelWeightIndex(*weight)) : QString());
}

Json LabelLineStyle::toJson() const {
  Json j = Json::object();
  if (color) j["color"] = *color;
  if (fontSize) j["fontSize"] = *fontSize;
  // The JSON holds the index from 0 to 8, not the weight itself: 800 is written as 7.
  if (weight) j["weight"] = labelWeightIndex(*weight);
  return j;
}

// ---- LabelStyle ---------------------------------------------------------------------------

LabelStyle LabelStyle::copyWith(const LabelStyleChanges& changes) const {
  // The copy keeps id and name, so a changed preset still carries the id of the preset it came
  // from.
  LabelStyle s = *this;
  if (changes.lineStyles) s.lineStyles = *changes.lineStyles;
  if (changes.minFeatPx) s.minFeatPx = *changes.minFeatPx;
  return s;
}

std::optional<LabelLineStyle> LabelStyle::_lineAt(int i) const {
  if (!lineStyles || lineStyles->isEmpty()) return std::nullopt;
  return i >= 0 && i < lineStyles->size() ? lineStyles->at(i) : lineStyles->last();
}

// Leaves out id, name, minFeatPx and maxLabels, so styles differing only in those share a hash.
// The separators nest: '|' between parts, ';' between lines, ',' inside a part.
QString LabelStyle::visualHash() const {
  QStringList lines;
  if (lineStyles) {
    for (const LabelLineStyle& l : *lineStyles) lines << l.hash();
  }
  const QStringList parts{
      numberText(fontSize),
      QString::number(color),
      QString::number(labelWeightIndex(weight)),
      colorText(haloColor),
      numberText(haloWidth),
      colorText(bgColor),
      numberText(bgRadius),
      QStringList{numberText(bgPad.left), numberText(bgPad.top), numberText(bgPad.right),
                  numberText(bgPad.bottom)}
          .join(u','),
      lines.join(u';'),
  };
  return parts.join(u'|');
}

Json LabelStyle::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["fontSize"] = fontSize;
  j["color"] = color;
  j["weight"] = labelWeightIndex(weight);
  if (haloColor) j["haloColor"] = *haloColor;
  j["haloWidth"] = haloWidth;
  if (bgColor) j["bgColor"] = *bgColor;
  j["bgRadius"] = bgRadius;
  j["bgPad"] = Json::array({bgPad.left, bgPad.top, bgPad.right, bgPad.bottom});
  j["minFeatPx"] = minFeatPx;
  j["maxLabels"] = maxLabels;
  // An empty list is written as [], while an unset one leaves the key out.
  if (lineStyles) {
    Json list = Json::array();
    for (const LabelLineStyle& l : *lineStyles) list.push_back(l.toJson());
    j["lineStyles"] = std::move(list);
  }
  return j;
}

// ---- LabelConfig --------------------------------------------------------------------------

QStringList LabelConfig::templateFields() const { return labelTemplateFields(template_); }

Json LabelConfig::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["template"] = toStd(template_);
  j["style"] = style.toJson();
  return j;
}

// ---- Presets ------------------------------------------------------------------------------

const QList<LabelStyle>& labelStylePresets() {
  static const QList<LabelStyle> presets = [] {
    QList<LabelStyle> list{
        preset("standard", QStringLiteral("标准"), 0xFF212121, 0xFFFFFFFF, 1.5, std::nullopt),
        preset("imagery", QStringLiteral("影像"), 0xFFFFFFFF, 0xB0000000, 2.0, std::nullopt),
        preset("plate", QStringLiteral("底板"), 0xFFFFFFFF, std::nullopt, 0.0, 0xCC37474F),
        preset("accent", QStringLiteral("强调"), 0xFF212121, std::nullopt, 0.0, 0xFFFFEB3B),
        preset("title", QStringLiteral("主次行"), 0xFF455A64, 0xFFFFFFFF, 1.5, std::nullopt),
    };
    // Index 4 is the "title" preset, so this line must follow any reordering of the list above.
    // Its second entry also serves all later lines, through _lineAt.
    list[4].lineStyles = QList<LabelLineStyle>{{0xFF212121, 14.0, 800}, {std::nullopt, 11.0, 500}};
    return list;
  }();
  return presets;
}

LabelStyle labelStyleById(const QString& id) {
  for (const LabelStyle& s : labelStylePresets()) {
    if (s.id == id) return s;
  }
  // Relies on "standard" staying first in the list.
  return labelStylePresets().first();
}

// ---- Template -----------------------------------------------------------------------------

const QRegularExpression& labelPlaceholderPattern() {
  // Capture 1 is the name without its braces, spaces included. "{}" does not match and stays
  // literal text, and in "{a{b}}" only "{b}" matches.
  static const QRegularExpression re(QStringLiteral("\\{([^{}]+)\\}"));
  return re;
}

QStringList labelTemplateFields(const QString& tmpl) {
  QStringList fields;
  auto it = labelPlaceholderPattern().globalMatch(tmpl);
  while (it.hasNext()) {
    const QString name = it.next().captured(1);
    if (!fields.contains(name)) fields << name;
  }
  return fields;
}

QString unescapeTemplate(const QString& tmpl) {
  QString s = tmpl;
  // The longer escape goes first: replacing backslash-n before it would leave a stray backslash-r
  // in front of the line break.
  s.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
  s.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  s.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
  return s;
}

// Copies the text between placeholders and puts the values in their place. With empty values for
// both fields, "{a}/{b}" gives no label; with a = "5" alone it gives "5/". A template without
// placeholders gives its own trimmed text, even when attrs is null.
std::optional<QString> renderLabelText(const QString& tmpl, const AttrMap* attrs) {
  if (tmpl.isEmpty()) return std::nullopt;
  bool hasPlaceholder = false;
  bool anyValue = false;
  QString out;
  out.reserve(tmpl.size());
  qsizetype pos = 0;
  auto it = labelPlaceholderPattern().globalMatch(tmpl);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    hasPlaceholder = true;
    out += QStringView(tmpl).mid(pos, m.capturedStart() - pos);
    const QString value = attrs ? attrs->value(m.captured(1)) : QString();
    if (!value.isEmpty()) anyValue = true;
    out += value;
    pos = m.capturedEnd();
  }
  // The text after the last placeholder, or the whole template when there was none, since pos is
  // then still 0.
  out += QStringView(tmpl).mid(pos);
  // Placeholders that all came out empty leave only separators behind: no label.
  if (hasPlaceholder && !anyValue) return std::nullopt;
  const QString trimmed = out.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace terrakit
