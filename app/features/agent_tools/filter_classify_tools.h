#pragma once
// The tools that change how one vector layer shows its features: a filter by AND-ed attribute
// conditions and its removal, a colour per value of a field with a legend and its removal, and
// fill colours of chosen features. Each change goes through the map bridge and is then confirmed
// against a fresh snapshot of the map.
#include "core/agent/agent_tool.h"
#include "core/async/coro_task.h"
#include "core/json.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace terrakit {

// Hands "filter_features", "clear_filter", "classify_render", "clear_classification" and
// "set_feature_colors" to the registry.
void provideFilterClassifyTools();

namespace filter_classify_tools {

// The class colours in legend order (RGB); class j takes entry j mod 15 with the alpha 0xCC.
inline constexpr std::array<quint32, 15> kPalette = {
    0xE6194B, 0x3CB44B, 0x4363D8, 0xF58231, 0x911EB4, 0x42D4F4, 0xF032E6, 0xBFEF45,
    0xFABED4, 0x469990, 0x9A6324, 0x808000, 0x000075, 0xFF8C00, 0xA9A9A9};
inline constexpr quint32 kClassAlpha = 0xCC000000;
// Features whose value is none of the classes ("其他").
inline constexpr quint32 kOtherColor = 0xCC9E9E9E;
inline constexpr int kDefaultClasses = 12;
inline constexpr int kMaxClasses = 15;

// The colour of the class at legend position `j`.
constexpr quint32 _classColor(int j) { return kClassAlpha | kPalette[size_t(j) % kPalette.size()]; }

// "#RRGGBB", upper case; the alpha byte is dropped.
QString _argbToHex(quint32 argb);

// The legend text of a class value: "(空)" for the empty value, else its non-empty label in
// `labels` (keyed by the trimmed value), else the name of its entry in the built-in dictionary
// that the field resolves to, else the value itself.
Task<QString> _legendLabelForValue(QString field, QString value,
                                   const QHash<QString, QString>& labels);

}  // namespace filter_classify_tools

class SetFeatureColorsTool : public AgentTool {
public:
  QString name() const override;
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

  // "#RRGGBB" (opaque) or "#AARRGGBB", with or without "#" and then "0x"; an opacity replaces the
  // alpha by the nearest integer to clamp(opacity, 0, 1) × 255. None for any other text.
  // 0xAARRGGBB.
  static std::optional<quint32> _parseArgb(const QString& text, std::optional<double> opacity);
};

}  // namespace terrakit
