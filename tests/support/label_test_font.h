#pragma once
// Label tests lay text out in Noto Sans CJK, registered once per program and made the
// application font, so sizes and images do not depend on what fontconfig picks.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

#include <gtest/gtest.h>

namespace terrakit::test {

inline QString cjkTestFontFamily() {
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    QString chosen = families.value(0);
    for (const QString& f : families) {
      if (f.contains(QStringLiteral("SC"))) chosen = f;
    }
    if (!chosen.isEmpty()) {
      QFont font(chosen);
      QGuiApplication::setFont(font);
    }
    return chosen;
  }();
  return family;
}

// Registers the font; a test calls it in SetUp and fails when the font is missing.
inline void useCjkTestFont() {
  ASSERT_FALSE(cjkTestFontFamily().isEmpty()) << "Noto Sans CJK is not installed";
}

}  // namespace terrakit::test
