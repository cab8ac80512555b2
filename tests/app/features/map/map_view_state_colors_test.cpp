// The hub's reading of colour texts.
#include "features/map/map_view_state.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(MapViewStateHexToColor, ReadsSixAndEightDigitTextsOnly) {
  struct Case {
    const char* text;
    std::optional<QRgb> argb;
  };
  // Six digits get full alpha; eight carry alpha first, so 80112233 is half transparent. Outer
  // blanks are ignored, one leading # is optional. 00112233 is a colour with zero alpha, not a
  // failure.
  const Case cases[] = {
      {"#1254FF", 0xFF1254FF},      {"1254ff", 0xFF1254FF},    {"  #80112233  ", 0x80112233},
      {"00112233", 0x00112233},     {"#", std::nullopt},       {"", std::nullopt},
      {"##1254FF", std::nullopt},   {"#12345", std::nullopt},  {"#1234567", std::nullopt},
      {"#123456789", std::nullopt}, {"#12G4FF", std::nullopt}, {"+1254FF", std::nullopt},
      {"red", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QColor> colour = MapViewState::_hexToColor(QString::fromUtf8(c.text));
    // Must stop here on a mismatch: the comparison below dereferences the expected value.
    ASSERT_EQ(colour.has_value(), c.argb.has_value()) << c.text;
    if (colour) {
      EXPECT_EQ(colour->rgba(), *c.argb) << c.text;
    }
  }
  EXPECT_EQ(MapViewState::_hexToColor(QString()), std::nullopt);
}

}  // namespace
}  // namespace terrakit
