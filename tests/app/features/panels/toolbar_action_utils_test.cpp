// Cleaning layer names into file names.
#include "features/panels/toolbar_action_utils.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Runs a table of layer names through sanitizeExportFileName and compares each result with the
// file name expected.
TEST(SanitizeExportFileName, CleansNamesIntoFileNames) {
  // Replacement goes character by character, so nine forbidden ones give nine underscores. A tab
  // counts as a control character, not as a space. Blanks and dots at the end go, the dot inside
  // v1.2 stays, and a name with nothing left becomes 图层.
  const struct {
    QString name;
    QString expected;
  } cases[] = {
      {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
      {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
      {QStringLiteral("  道路  图层. ."), QStringLiteral("道路 图层")},
      {QStringLiteral("..."), QStringLiteral("图层")},
      {QStringLiteral("   "), QStringLiteral("图层")},
      {QString(), QStringLiteral("图层")},
      {QStringLiteral("a\tb"), QStringLiteral("a_b")},
      {QStringLiteral("a\nb\x01"), QStringLiteral("a_b_")},
      // Wide (ideographic) spaces collapse like any other white space.
      {QStringLiteral("林班\u3000\u3000小班"), QStringLiteral("林班 小班")},
      {QStringLiteral("v1.2"), QStringLiteral("v1.2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeExportFileName(c.name), c.expected) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace terrakit
