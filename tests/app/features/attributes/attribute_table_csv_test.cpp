// The attribute table's CSV text and the export path.
#include "features/attributes/attribute_table_csv.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(AttributeTableCsv, GoldenBytes) {
  const QStringList fields = {QStringLiteral("名称"), QStringLiteral("a,b"),
                              QStringLiteral("note")};
  const QList<AttrMap> records = {
      {{QStringLiteral("名称"), QStringLiteral("小班,1")},
       {QStringLiteral("note"), QStringLiteral("say \"hi\"")}},
      {{QStringLiteral("名称"), QStringLiteral("   ")},
       {QStringLiteral("note"), QStringLiteral("two\nlines")}},
      {{QStringLiteral("a,b"), QStringLiteral("cr\rhere")}},
  };
  const QByteArray csv = buildAttributeTableCsv(fields, 4, [&](int i) -> const AttrMap* {
    return i < records.size() ? &records[i] : nullptr;  // the last row has no record
  });
  const QByteArray expected = QByteArray("\xEF\xBB\xBF") + QStringLiteral(
                                                               "#,名称,\"a,b\",note\n"
                                                               "0,\"小班,1\",,\"say \"\"hi\"\"\"\n"
                                                               "1,   ,,\"two\nlines\"\n"
                                                               "2,,\"cr\rhere\",\n"
                                                               "3,,,\n")
                                                               .toUtf8();
  EXPECT_EQ(csv, expected);
  EXPECT_FALSE(csv.contains("\r\n"));
}

TEST(AttributeTableCsv, RowsAreZeroBasedAndTheHeaderAloneWithoutRows) {
  EXPECT_EQ(buildAttributeTableCsv({}, 0, {}), QByteArray("\xEF\xBB\xBF#\n"));
  const QByteArray csv = buildAttributeTableCsv({QStringLiteral("id")}, 12, {});
  const QList<QByteArray> lines = csv.mid(3).split('\n');
  ASSERT_EQ(lines.size(), 14);  // header, 12 rows, the empty piece after the last LF
  EXPECT_EQ(lines[1], "0,");
  EXPECT_EQ(lines[12], "11,");
  EXPECT_TRUE(lines[13].isEmpty());
}

TEST(AttributeTableCsv, ExportPathGetsTheExtensionOnlyWhenMissing) {
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/X.CSV")), QStringLiteral("/d/X.CSV"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x.csv")), QStringLiteral("/d/x.csv"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x")), QStringLiteral("/d/x.csv"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x.txt")), QStringLiteral("/d/x.txt.csv"));
}

}  // namespace
}  // namespace terrakit
