// Which geometry kinds may be copied into a session, and the identifier fields paste empties.
#include <gtest/gtest.h>

#include "features/editing/edit_clipboard.h"

namespace terrakit {
namespace {

// Runs two pure functions over fixed inputs, with no session or map involved. In the table the
// Multi prefix makes no difference between source and session, so MultiPolygon fits Polygon, while
// a mismatch of point, line and polygon is refused.
TEST(EditClipboard, GeometryTypesCompatibleForEdit) {
  const struct {
    const char* source;
    const char* session;
    bool fits;
  } cases[] = {
      {"MultiPolygon", "Polygon", true},
      {"LineString", "Polygon", false},
      {"Point", "POLYGON", false},
      {"MultiLineString", "LineString", true},
      {"Polygon", "LineString", false},
      {"Point", "LineString", false},
      {"MultiPoint", "Point", true},
      {"LineString", "MultiPoint", false},
      {"Polygon", "GeometryCollection", true},
      {"", "Unknown", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometryTypesCompatibleForEdit(QString::fromLatin1(c.source),
                                             QString::fromLatin1(c.session)),
              c.fits)
        << c.source << " into " << c.session;
  }
}

// Whole names are matched with case ignored: "Fid" and "GID" are cleared, but "gid_2" stays. The
// result is a set, so the order of the fields is not checked.
TEST(EditClipboard, ClearFieldsKeepTheSessionsSpelling) {
  const QStringList order{"ID", "name", "Fid", "gid_2", "OBJECT_ID", "objectid", "GID", "code"};
  EXPECT_EQ(pasteClearFieldsOf(order),
            (QSet<QString>{"ID", "Fid", "OBJECT_ID", "objectid", "GID"}));
}

}  // namespace
}  // namespace terrakit
