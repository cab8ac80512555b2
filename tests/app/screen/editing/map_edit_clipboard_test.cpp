// Copy and paste in the edit session: copies of session features land 12 px up and right with
// their identifier fields emptied, reference-layer features land in place, one undo step per
// paste, and the clipboard never outlives its session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstring>

#include "features/editing/edit_clipboard.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

using test::settle;

// Drives the edit part's copy and paste directly on small in-memory layers, checking the session,
// the toast and the clipboard after the calls. A test builds a layer, opens a session on it, then
// selects features in the session or on the map. Copying fills the clipboard from one of those two
// selections and sets _pasteOffset to match; pasting later relies on both, so the copy has to come
// first. Undo, commit and discard then show what outlasts a paste.
AttrMap record(const QString& id, const QString& objectId, const QString& name) {
  return {{QStringLiteral("ID"), id},
          {QStringLiteral("objectid"), objectId},
          {QStringLiteral("name"), name}};
}

class MapEditClipboard : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The paste offset is measured through this camera, so it must not move between a paste and
    // the check. The focus is the top left corner of the middle parcel of the default row.
    state().camera().setViewSize(QSizeF(800, 600));
    state().camera().jumpTo({.focus = lngLatToMercator(116.01, 40.005), .scale = 2e5});
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }

  // Expects one record in `attrs` per feature, in the same order, because tests look both up by
  // the same index. `id` also serves as the layer's name.
  std::shared_ptr<MapLayer> addLayer(const QString& id, std::vector<test::LngLatFeature> features,
                                     const QString& type, QList<AttrMap> attrs,
                                     QStringList fields) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, type));
    data->attrs = std::move(attrs);
    data->fieldNames = std::move(fields);
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
    return layer;
  }
  // Three parcels side by side with ID, objectid and name.
  std::shared_ptr<MapLayer> addParcels(const QString& id, double lat = 40) {
    // Boxes 0.005° wide with gaps of 0.005°. `lat` moves the whole row: one at 40 ends at 40.005,
    // clear of one that starts at 40.01.
    return addLayer(id,
                    {{boxRing(116, lat, 116.005, lat + 0.005)},
                     {boxRing(116.01, lat, 116.015, lat + 0.005)},
                     {boxRing(116.02, lat, 116.025, lat + 0.005)}},
                    QStringLiteral("Polygon"),
                    {record("1", "11", "甲"), record("2", "12", "乙"), record("3", "13", "丙")},
                    {QStringLiteral("ID"), QStringLiteral("objectid"), QStringLiteral("name")});
  }
  // Entering is asynchronous, so this waits before reading the session. Callers assert the result,
  // which is null if no session was opened. The shared pointer keeps the session readable after
  // the edit part lets go of it.
  std::shared_ptr<EditSession> enter(const std::shared_ptr<MapLayer>& layer) {
    settle(edit()._enterEdit(layer));
    return edit()._editSession;
  }
  // The map's own feature selection (made outside the editor) on `layer`.
  void selectOnMap(const std::shared_ptr<MapLayer>& layer, QList<int> ids) {
    state().selection().selectFeatures(layer, ids);
  }
};

TEST_F(MapEditClipboard, SessionCopiesPasteUpAndRightWithIdentifiersEmptied) {
  const auto session = enter(addParcels(QStringLiteral("edit")));
  ASSERT_TRUE(session);
  // Listed out of order: the copies must follow feature order instead, as the loop below pairs n
  // with feature 0 and n + 1 with feature 2.
  session->selected = {2, 0};
  edit()._copySelectedEditFeatures();
  EXPECT_EQ(toast(), QStringLiteral("已复制 2 个要素"));
  ASSERT_EQ(edit()._editClipboard.size(), 2);
  EXPECT_TRUE(edit()._pasteOffset);

  // Taken before the paste, so n is 3: the first paste fills indices 3 and 4, the second 5 and 6.
  const int n = session->working.length();
  edit()._pasteEditFeatures();
  EXPECT_EQ(toast(), QStringLiteral("已粘贴 2 个要素"));
  ASSERT_EQ(session->working.length(), n + 2);
  // The pasted copies replace the selection {2, 0} they were made from.
  EXPECT_EQ(session->selected, (QList<int>{n, n + 1}));
  EXPECT_EQ(session->undoHistoryLabels(), QStringList{QStringLiteral("粘贴要素")});
  EXPECT_TRUE(state().layers().pendingChanges() != 0);
  // Copied in ascending order: features 0 and 2.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const EditableFeature& original = session->working[k == 0 ? 0 : 2];
    const EditableFeature& copy = session->working[n + k];
    // With neither index set, a copy stands as a new feature and not as an edit of the one it came
    // from.
    EXPECT_FALSE(copy.srcIndex);
    EXPECT_FALSE(copy.styleSrcIndex);
    EXPECT_EQ(copy.attrs.value(QStringLiteral("ID")), QString());
    EXPECT_EQ(copy.attrs.value(QStringLiteral("objectid")), QString());
    EXPECT_EQ(copy.attrs.value(QStringLiteral("name")), original.attrs.value("name"));
    // The parcels have no such field: emptying identifiers must not create fields the record
    // lacks.
    EXPECT_FALSE(copy.attrs.contains(QStringLiteral("fid"))) << "never added";
    ASSERT_EQ(copy.rings.size(), original.rings.size());
    for (qsizetype v = 0; v < original.rings[0].size(); ++v) {
      // Compared in pixels because the offset is fixed on screen; the same 12 px is another map
      // distance at another scale. Screen y grows downwards, hence -12 for up.
      const QPointF shift = state().camera().mercatorToScreen(copy.rings[0][v].toPointF()) -
                            state().camera().mercatorToScreen(original.rings[0][v].toPointF());
      EXPECT_NEAR(shift.x(), 12, 1e-6);
      EXPECT_NEAR(shift.y(), -12, 1e-6) << "up on screen";
    }
  }
  // The originals keep their identifiers; a second paste lands on the same spot.
  EXPECT_EQ(session->working[0].attrs.value(QStringLiteral("ID")), QStringLiteral("1"));
  edit()._pasteEditFeatures();
  ASSERT_EQ(session->working.length(), n + 4);
  // The offset counts from the copied features, not from the previous paste, so both pastes sit 12
  // px away and not 12 and then 24.
  EXPECT_TRUE(editableFeatureLooksSame(session->working[n + 2], session->working[n]));
  EXPECT_TRUE(editableFeatureLooksSame(session->working[n + 3], session->working[n + 1]));

  // One undo per paste.
  edit()._editUndo();
  // From 7 features back to 5, then to 3.
  EXPECT_EQ(session->working.length(), n + 2);
  edit()._editUndo();
  EXPECT_EQ(session->working.length(), n);
  EXPECT_EQ(edit()._editClipboard.size(), 2) << "pasting leaves the clipboard alone";
}

TEST_F(MapEditClipboard, ReferenceFeaturesPasteInPlace) {
  const auto reference = addParcels(QStringLiteral("survey"), 40.01);
  const auto session = enter(addParcels(QStringLiteral("edit")));
  ASSERT_TRUE(session);
  // With nothing selected in the session, the copy falls back to this selection. Index 7 is
  // dropped, which leaves three, and the order given here does not carry over: copy k is compared
  // with record k.
  selectOnMap(reference, {2, 0, 1, 7});  // 7 lies past the layer's features
  EXPECT_TRUE(edit()._hasSelectedReferenceFeaturesForEdit(*session));
  edit()._copySelectedEditFeatures();
  EXPECT_EQ(toast(), QStringLiteral("已复制参考图层 3 个要素"));
  EXPECT_FALSE(edit()._pasteOffset);

  const int n = session->working.length();
  edit()._pasteEditFeatures();
  ASSERT_EQ(session->working.length(), n + 3);
  // A flat array of longitude, latitude pairs, feature after feature.
  const Float64Array& src = reference->data->srcXY;
  for (int k = 0; k < 3; ++k) {
    const EditableFeature& copy = session->working[n + k];
    EXPECT_EQ(copy.attrs.value(QStringLiteral("name")),
              reference->data->attrs[k].value(QStringLiteral("name")));
    EXPECT_EQ(copy.attrs.value(QStringLiteral("ID")), QString());
    // In place to the bit: every vertex keeps the reference layer's float64 pair.
    const QList<QList<QPointF>> ll = copy.toLngLatRings();
    for (qsizetype v = 0; v < ll[0].size(); ++v) {
      // Boxes are stored as four vertices without a closing one. For k = 1, v = 2 this gives 2 *
      // (4 + 2) = 12: longitude at 12, latitude at 13.
      const qsizetype at = 2 * (k * 4 + v);
      const double lng = ll[0][v].x(), lat = ll[0][v].y();
      // Bytes are compared, with no tolerance, since a detour through Mercator could alter the
      // last digits.
      EXPECT_EQ(std::memcmp(&src[at], &lng, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&src[at + 1], &lat, sizeof(double)), 0);
    }
  }

  // A session selection wins over the reference selection and sets the offset again.
  session->selected = {0};
  // The three reference parcels are still selected on the map; a count of 1 shows that the two
  // selections are not merged.
  edit()._copySelectedEditFeatures();
  EXPECT_EQ(toast(), QStringLiteral("已复制 1 个要素"));
  EXPECT_TRUE(edit()._pasteOffset);
}

TEST_F(MapEditClipboard, ALineSessionIsNotOfferedPolygons) {
  const auto parcels = addParcels(QStringLiteral("parcels"));
  const auto roads = addLayer(QStringLiteral("roads"),
                              {{{{{116, 40}, {116.01, 40.01}}}}, {{{{116, 40.02}, {116.01, 40}}}}},
                              QStringLiteral("LineString"), {AttrMap{}, AttrMap{}}, {});
  const auto session = enter(roads);
  ASSERT_TRUE(session);
  selectOnMap(parcels, {0, 1});
  // A reference counts only if its geometry suits the session's layer. The yes/no query and the
  // list have to agree on that.
  EXPECT_FALSE(edit()._hasSelectedReferenceFeaturesForEdit(*session));
  EXPECT_TRUE(edit()._selectedReferenceFeaturesForEdit(*session).isEmpty());
  // Cleared first, so that the empty toast checked below can be put down to the copy.
  state().panels().lastToast.clear();
  edit()._copySelectedEditFeatures();
  EXPECT_TRUE(edit()._editClipboard.isEmpty());
  EXPECT_EQ(toast(), QString()) << "nothing to copy says nothing";
  // The edited layer's own selection on the map is no reference either.
  selectOnMap(roads, {0});
  EXPECT_FALSE(edit()._hasSelectedReferenceFeaturesForEdit(*session));
  // Nothing pasted from an empty clipboard.
  const int n = session->working.length();
  edit()._pasteEditFeatures();
  EXPECT_EQ(session->working.length(), n);
  EXPECT_FALSE(session->dirty());
}

TEST_F(MapEditClipboard, ApplyOrDiscardEmptiesTheClipboard) {
  const auto layer = addParcels(QStringLiteral("edit"));
  // Both rounds use the same layer. Applying leaves it with 4 features, so the second session
  // starts from 4 and its discarded paste must not raise that.
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "apply" : "discard");
    const auto session = enter(layer);
    ASSERT_TRUE(session);
    session->selected = {1};
    edit()._copySelectedEditFeatures();
    edit()._pasteEditFeatures();
    // Checked while the session is open, so that the empty clipboard afterwards is the work of
    // closing it.
    ASSERT_FALSE(edit()._editClipboard.isEmpty());
    if (apply)
      settle(edit()._commitEdit());
    else
      edit()._discardEdit();
    ASSERT_FALSE(edit().hasSession());
    EXPECT_TRUE(edit()._editClipboard.isEmpty());
    EXPECT_TRUE(edit()._pasteOffset) << "the flag stays as it was";
  }
  // The applied paste is a feature of the layer now: 3 + 1.
  EXPECT_EQ(layer->data->featureCount, 4);
}

TEST_F(MapEditClipboard, PasteWhileBusyIsRefused) {
  const auto session = enter(addParcels(QStringLiteral("edit")));
  ASSERT_TRUE(session);
  session->selected = {0};
  edit()._copySelectedEditFeatures();
  // Set after the copy: the clipboard is full, so the refusal comes from this flag and not from
  // having nothing to paste.
  edit()._editBusy = true;
  const int n = session->working.length();
  edit()._pasteEditFeatures();
  EXPECT_EQ(session->working.length(), n);
  EXPECT_EQ(toast(), QStringLiteral("正在处理几何编辑，请稍候"));
  edit()._editBusy = false;
}

}  // namespace
}  // namespace terrakit
