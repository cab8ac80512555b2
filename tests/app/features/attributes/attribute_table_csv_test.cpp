// The attribute table's CSV text and the export path.
#include "features/attributes/attribute_table_csv.h"

#include "support/gdal_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Pins the exact bytes of the attribute table's CSV and the path it is exported to. The builder
// takes field names, a row count and a callback that returns a row's attributes by index, or null
// where there are none. Its result is compared byte for byte behind a UTF-8 byte order mark, split
// into lines, or written to a temporary folder and opened with GDAL's CSV driver. The callbacks
// return pointers into data local to the test, so that data has to outlive the call.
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
  // The count decides how many rows are written, not the records: four rows over three records end
  // in 3,,, which is a row number and three empty fields.
  const QByteArray csv = buildAttributeTableCsv(fields, 4, [&](int i) -> const AttrMap* {
    return i < records.size() ? &records[i] : nullptr;  // the last row has no record
  });
  // A comma, a quote, a line feed or a lone carriage return puts the field in quotes, and inner
  // quotes are doubled. The value of three spaces is neither trimmed nor quoted.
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

// A NULL (read as "null") and an absent value are both an empty field, never the word.
TEST(AttributeTableCsv, NullAndAbsentValuesAreEmptyFields) {
  const QStringList fields = {QStringLiteral("XB"), QStringLiteral("日期"), QStringLiteral("备注")};
  const QList<AttrMap> records = {
      {{QStringLiteral("XB"), QStringLiteral("XB-005")},
       {QStringLiteral("日期"), QStringLiteral("2024/08/06")},
       {QStringLiteral("备注"), QStringLiteral("null")}},
      {{QStringLiteral("XB"), QStringLiteral("XB-006")}},
  };
  const QByteArray csv = buildAttributeTableCsv(fields, 2, [&](int i) { return &records[i]; });
  EXPECT_EQ(csv, QByteArray("\xEF\xBB\xBF") + QStringLiteral("#,XB,日期,备注\n"
                                                             "0,XB-005,2024/08/06,\n"
                                                             "1,XB-006,,\n")
                                                  .toUtf8());
}

TEST(AttributeTableCsv, RowsAreZeroBasedAndTheHeaderAloneWithoutRows) {
  EXPECT_EQ(buildAttributeTableCsv({}, 0, {}), QByteArray("\xEF\xBB\xBF#\n"));
  const QByteArray csv = buildAttributeTableCsv({QStringLiteral("id")}, 12, {});
  // Skips the three bytes of the byte order mark so that the first piece is the header. Row i then
  // sits at lines[i + 1], which is why lines[12] begins with 11.
  const QList<QByteArray> lines = csv.mid(3).split('\n');
  ASSERT_EQ(lines.size(), 14);  // header, 12 rows, the empty piece after the last LF
  EXPECT_EQ(lines[1], "0,");
  EXPECT_EQ(lines[12], "11,");
  EXPECT_TRUE(lines[13].isEmpty());
}

// Texts a spreadsheet would run as formulas open as text; numbers are never touched.
TEST(AttributeTableCsv, FormulaTextsGetAnApostropheAndNumbersStay) {
  // The apostrophe depends on the first character (=, +, -, @, tab or carriage return) and on
  // whether the whole text is a number. So -5 and -0.25e3 stay, while -2+3, a lone - and "- 5"
  // with its inner space are changed; a=b and " =1" begin with something else and pass.
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"=1+1", "'=1+1"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=A1,B1", "\"'=A1,B1\""},
      {"-", "'-"},
      {"+", "'+"},
      {"- 5", "'- 5"},
      {"-5", "-5"},
      {"+3.2", "+3.2"},
      {"-0.25e3", "-0.25e3"},
      {"12", "12"},
      {".5", ".5"},
      {"a=b", "a=b"},
      {" =1", " =1"},
      {"林地", "林地"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QString value = QString::fromUtf8(c.value);
    const AttrMap record{{QStringLiteral("v"), value}};
    const QByteArray csv =
        buildAttributeTableCsv({QStringLiteral("v")}, 1, [&](int) { return &record; });
    // The apostrophe is added before the quoting, so for =A1,B1 it ends up inside the quotes.
    EXPECT_EQ(csv, QByteArray("\xEF\xBB\xBF#,v\n0,") + c.written + "\n") << c.value;
  }
  // A field name is a text cell too.
  EXPECT_EQ(buildAttributeTableCsv({QStringLiteral("=x")}, 0, {}),
            QByteArray("\xEF\xBB\xBF#,'=x\n"));
}

// Read back by GDAL's CSV reader, every value of a numeric column is the number written and the
// formula texts read as the texts they were, behind their apostrophe.
TEST(AttributeTableCsv, GdalReadsEveryNumberBack) {
  const QStringList numbers = {"-5", "+3.2", "0", "-0.125", "1e3", "-7e-2", "42"};
  const QStringList texts = {"=1+1", "-x", "@a", "plain", "+", "\tt", "ok"};
  QList<AttrMap> records;
  for (qsizetype i = 0; i < numbers.size(); ++i)
    records << AttrMap{{QStringLiteral("n"), numbers[i]}, {QStringLiteral("t"), texts[i]}};
  const QByteArray csv =
      buildAttributeTableCsv({QStringLiteral("n"), QStringLiteral("t")}, int(records.size()),
                             [&](int i) { return &records[i]; });
  test::TempDir dir;
  const QString path = dir.write("table.csv", csv);
  test::registerGdal();
  const char* const drivers[] = {"CSV", nullptr};
  // Without this option the driver reports CSV columns as strings. With it the type is inferred
  // from the values, so a single apostrophe before -5 would cost column n its real type and fail
  // the check below.
  const char* const options[] = {"AUTODETECT_TYPE=YES", nullptr};
  test::GdalDataset ds(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                  drivers, options, nullptr));
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  ASSERT_TRUE(layer);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  // A name that is not found gives -1, so both indexes are checked before they are used.
  const int n = OGR_FD_GetFieldIndex(defn, "n");
  const int t = OGR_FD_GetFieldIndex(defn, "t");
  ASSERT_GE(n, 0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, n)), OFTReal);
  qsizetype row = 0;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH raw = OGR_L_GetNextFeature(layer)) {
    // The caller owns what OGR_L_GetNextFeature returns; the wrapper holds it for this round, and
    // raw is used only within it.
    test::OgrFeature f(raw);
    ASSERT_LT(row, numbers.size());
    EXPECT_EQ(OGR_F_GetFieldAsDouble(raw, n), numbers[row].toDouble()) << row;
    const QString text = QString::fromUtf8(OGR_F_GetFieldAsString(raw, t));
    // Carriage return is left out of this set because no text in the list starts with one.
    const bool risky = QStringLiteral("=+-@\t").contains(texts[row].front());
    EXPECT_EQ(text, risky ? u'\'' + texts[row] : texts[row]) << row;
    ++row;
  }
  // The loop alone would also pass on a file with too few rows, or none.
  EXPECT_EQ(row, numbers.size());
}

TEST(AttributeTableCsv, ExportPathGetsTheExtensionOnlyWhenMissing) {
  // The extension is matched without regard to case and the path is kept as given. Another
  // extension such as .txt stays part of the name, and .csv follows it.
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/X.CSV")), QStringLiteral("/d/X.CSV"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x.csv")), QStringLiteral("/d/x.csv"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x")), QStringLiteral("/d/x.csv"));
  EXPECT_EQ(csvExportPath(QStringLiteral("/d/x.txt")), QStringLiteral("/d/x.txt.csv"));
}

}  // namespace
}  // namespace terrakit
