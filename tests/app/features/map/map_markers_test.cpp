// Markers: the operations the user's clicks and the assistant's tools go through, the overlay's
// elements, the editor and the limits on picture sources.
#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "features/layers/layer_data.h"
#include "features/map/markers/marker_editor_dialog.h"
#include "features/map/markers/marker_icon.h"
#include "features/map/markers/marker_overlay.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/viewport/map_view_transform.h"
#include "support/loopback_http_server.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <numbers>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

// Every test here gets its view, state, bus and clock from the map view fixture and reaches the
// marker part through m(), which asks the state anew on each call.
class Markers : public MapViewFixture {
protected:
  MapMarkerPart& m() { return state().markers(); }
};

// Waits for the editor to appear, since a tap on a marker returns before its dialog has been
// answered. Callers check the result before using it.
MarkerEditorDialog* openEditor() { return test::waitForOpenDialog<MarkerEditorDialog>(); }

// Encodes a one-colour picture in memory. The fill is needed because a new QImage holds
// uninitialised pixels, and the buffer writes straight into the returned byte array.
QByteArray pngBytes(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return out;
}

}  // namespace

// The first marker is removed before the second is added, so the list is empty again and a number
// taken from its length would repeat 0. Only the prefix is compared, as the rest of the id is not
// fixed here.
TEST_F(Markers, IdsCountUpAndNeverReuseANumber) {
  const QString a = m().addMarker(QStringLiteral("#2563EB"), QStringLiteral("pin"), 116, 39);
  EXPECT_TRUE(a.startsWith(QStringLiteral("mk_0_"))) << a.toStdString();
  EXPECT_TRUE(m().removeMarker(a));
  const QString b = m().addMarker(std::nullopt, QStringLiteral("pin"), 116, 39);
  EXPECT_TRUE(b.startsWith(QStringLiteral("mk_1_"))) << b.toStdString();
  EXPECT_FALSE(m().removeMarker(QStringLiteral("nope")));
  // One marker is left at this point: the first was removed and the unknown id matched nothing.
  // The return value is the number removed, hence 0 on the second call.
  EXPECT_EQ(m().clearMarkers(), 1);
  EXPECT_EQ(m().clearMarkers(), 0);
}

// Input that does not fit is replaced or clamped rather than refused, so every row still yields a
// marker. A colour may lack its # or have spaces around it; "red" and the five-digit "#12345" fall
// back to E53935.
TEST_F(Markers, AddValidatesColourIconKindSizeAndLabel) {
  // The colour is expected twice because the two forms differ: the marker keeps the alpha while
  // its JSON does not. " #80FF0000 " is read as alpha 80 and red FF, giving 0x80FF0000 in the
  // marker and "#FF0000" in the JSON.
  struct Case {
    std::optional<QString> color;
    QString icon;
    AddMarkerOptions options;
    QRgb wantColor;
    QString wantHex;
    QString wantKind;
    QString wantIcon;
    double wantSize;
  };
  // With this kind the icon is an address, not a preset name, so "arrow" is kept as it stands. In
  // the row before, under the default preset kind, the same word is unknown and becomes "pin".
  AddMarkerOptions url;
  url.iconKind = QStringLiteral("url");
  // Sizes are clamped to 8 to 128: 2 becomes 8 and, below, 500 becomes 128. Without a size the
  // marker gets 36.
  AddMarkerOptions small;
  small.size = 2;
  AddMarkerOptions big;
  big.size = 500;
  const Case cases[] = {
      {QStringLiteral("e53935"),
       QStringLiteral("pin"),
       {},
       0xFFE53935,
       "#E53935",
       "preset",
       "pin",
       36},
      {QStringLiteral(" #80FF0000 "),
       QStringLiteral("star"),
       {},
       0x80FF0000,
       "#FF0000",
       "preset",
       "star",
       36},
      {QStringLiteral("red"),
       QStringLiteral("arrow"),
       {},
       0xFFE53935,
       "#E53935",
       "preset",
       "pin",
       36},
      {std::nullopt, QStringLiteral("arrow"), url, 0xFFE53935, "#E53935", "url", "arrow", 36},
      {QStringLiteral("#12345"), QStringLiteral("flag"), small, 0xFFE53935, "#E53935", "preset",
       "flag", 8},
      {QStringLiteral("00ff00"), QStringLiteral("tree"), big, 0xFF00FF00, "#00FF00", "preset",
       "tree", 128},
  };
  for (const Case& c : cases) {
    const QString id = m().addMarker(c.color, c.icon, 120.5, 30.25, c.options);
    const auto marker = m()._markerById(id);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->color.rgba(), c.wantColor) << c.icon.toStdString();
    const Json j = marker->toJson();
    EXPECT_EQ(j["color"], c.wantHex.toStdString());
    EXPECT_EQ(j["icon_kind"], c.wantKind.toStdString());
    EXPECT_EQ(j["icon"], c.wantIcon.toStdString());
    EXPECT_EQ(j["size"].get<double>(), c.wantSize);
  }
  // A null string given as the label counts as no label, so the key is left out of the JSON
  // instead of being written empty.
  AddMarkerOptions empty;
  empty.label = QString();
  const Json j =
      m()._markerById(m().addMarker(std::nullopt, QStringLiteral("pin"), 1, 2, empty))->toJson();
  EXPECT_FALSE(j.contains("label"));
  EXPECT_EQ(j.dump(), Json::parse(j.dump()).dump());
  // The expected order is not alphabetical, so comparing the keys as a vector holds toJson to its
  // own order and not just to the set of keys.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "lng", "lat", "icon_kind", "icon", "color", "size"}));
  // Six markers from the table and the unlabelled one.
  EXPECT_EQ(m().markers().size(), 7u);
}

// Three updates hit the same marker one after another, and each set of checks builds on what the
// earlier ones left behind.
TEST_F(Markers, UpdateAppliesOnlyWhatIsGiven) {
  AddMarkerOptions o;
  o.iconKind = QStringLiteral("url");
  o.label = QStringLiteral("井");
  const QString id =
      m().addMarker(QStringLiteral("#00FF00"), QStringLiteral("http://x/a.png"), 1, 2, o);

  // Only the kind back to preset: the address stays as the icon, the drawn symbol is the pin.
  MarkerUpdate kind;
  kind.iconKind = QStringLiteral("preset");
  EXPECT_TRUE(m().updateMarker(id, kind));
  // This is a copy, so it does not show later updates and has to be read again after each one.
  auto marker = *m()._markerById(id);
  EXPECT_EQ(marker.iconKind, MarkerIconKind::preset);
  EXPECT_EQ(marker.icon, QStringLiteral("http://x/a.png"));
  // 36 is the default size, since the marker was added without one. The image is rebuilt from the
  // stored colour, which the change of kind did not touch.
  EXPECT_EQ(buildMarkerIcon(marker), markerPresetImage(QStringLiteral("pin"), marker.color, 36));
  EXPECT_EQ(marker.label, QStringLiteral("井"));

  // Each bad value is handled in its own way and the call still succeeds: the unreadable colour
  // leaves the green in place, size 1000 is clamped to 128, and the unknown icon becomes the pin
  // because the kind is preset by now.
  MarkerUpdate bad;
  bad.color = QStringLiteral("blue");
  bad.size = 1000;
  bad.icon = QStringLiteral("nothing");
  EXPECT_TRUE(m().updateMarker(id, bad));
  marker = *m()._markerById(id);
  EXPECT_EQ(marker.color.rgba(), 0xFF00FF00u);
  EXPECT_EQ(marker.size, 128);
  EXPECT_EQ(marker.icon, QStringLiteral("pin"));

  // A null string that is given clears the label, whereas a label left unset, as in the first
  // update, keeps it. Both cases must stay distinct in MarkerUpdate.
  MarkerUpdate clearLabel;
  clearLabel.label = QString();
  EXPECT_TRUE(m().updateMarker(id, clearLabel));
  EXPECT_FALSE(m()._markerById(id)->label);
  // An unknown id is the case that makes an update return false; bad values do not.
  EXPECT_FALSE(m().updateMarker(QStringLiteral("mk_9_0"), clearLabel));
}

// The box is measured at the scale in force before the zoom: 400 pixels at scale 1000 are 0.4 map
// units. Fitting that into 85 % of the shorter side, 510 of 600 pixels, gives a scale of 1275.
TEST_F(Markers, ZoomFitsFourHundredScreenPixelsAroundTheMarker) {
  // The view size comes first because the fitted scale depends on it.
  state().camera().setViewSize(QSizeF(800, 600));
  state().camera().jumpTo({.scale = 1000});
  const QString id = m().addMarker(std::nullopt, QStringLiteral("pin"), 116.4, 39.9);
  EXPECT_FALSE(m().zoomToMarker(QStringLiteral("none")));
  EXPECT_TRUE(m().zoomToMarker(id));
  // The camera travels on the fixture's clock, so the time is moved on to the end of the journey
  // before focus and scale are compared.
  clock.advance(1000);
  const QPointF c = lngLatToMercator(116.4, 39.9);
  EXPECT_NEAR(state().camera().focus().x(), c.x(), 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), c.y(), 1e-12);
  // A 0.4 box over a 600 px side at 85 %.
  EXPECT_NEAR(state().camera().scale(), 600 * 0.85 / (400.0 / 1000), 1e-6);
}

TEST_F(Markers, MarkerModeClickPlacesASelectedMarkerInThePlacementStyle) {
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  // Switching the mode on through the bus is enough to show the hint, which is checked before
  // anything else can replace the toast.
  bus.markerMode.setValue(true);
  EXPECT_EQ(state().panels().lastToast,
            QStringLiteral("点击地图放置标记；点已有标记可改样式/删除，拖动可移动。"));
  m()._markerModeIcon = QStringLiteral("star");
  // A half-transparent colour is set on purpose, to show what placement does with the alpha.
  m()._markerModeColor = QColor::fromRgba(0x801E88E5);
  // The tap handler is called directly with a view position, the middle of the 800 by 600 view.
  state().render()._onTap(QPointF(400, 300));
  ASSERT_EQ(m()._markers.size(), 1);
  // A reference into the list, so no marker may be added or removed while it is in use.
  const MapMarker& placed = m()._markers[0];
  EXPECT_EQ(m()._selectedMarkerId, placed.id);
  EXPECT_EQ(placed.icon, QStringLiteral("star"));
  EXPECT_EQ(placed.color.rgba(), 0xFF1E88E5u);  // passed as #RRGGBB: alpha dropped
  // The stored longitude and latitude are projected back to the screen and must meet the tapped
  // pixel, whatever camera the fixture starts with.
  const QPointF at = state().camera().lngLatToScreen(placed.lng, placed.lat);
  EXPECT_NEAR(at.x(), 400, 1e-6);
  EXPECT_NEAR(at.y(), 300, 1e-6);
  m()._toggleMarkerModeFromToolbar();
  EXPECT_FALSE(bus.markerMode.value());
}

TEST_F(Markers, OverlayDrawsMarkersUpToEightyPixelsOutside) {
  QWidget host;
  host.resize(400, 300);
  MarkerOverlay overlay(&host);
  MarkerOverlay::Params p;
  p.viewportSize = QSizeF(400, 300);
  // Longitude and latitude stand for pixels directly, so the positions below can be read as screen
  // coordinates.
  p.toScreen = [](double lng, double lat) { return QPointF(lng, lat); };
  // The host is 400 wide and the margin 80, so x may run from -80 to 480: -50 and 479 are drawn,
  // -100 and 481 are not.
  for (double x : {-100.0, -50.0, 200.0, 479.0, 481.0}) {
    MapMarker mk;
    mk.id = QString::number(x);
    mk.lng = x;
    mk.lat = 150;
    p.markers << mk;
  }
  // Index 2 is the marker at x = 200, the one in the middle of the host.
  p.markers[2].label = QStringLiteral("很长的标签文字");
  p.markers[2].icon = QStringLiteral("flag");  // drawn around its centre
  overlay.update(p);
  EXPECT_EQ(overlay.drawnIds(), (QStringList{"-50", "200", "479"}));
  // A bottom-anchored pin sits above its point; the centred flag around it; labels below.
  const QRect pin = overlay.elementFor(QStringLiteral("-50"))->geometry().adjusted(4, 4, -4, -4);
  // The element is 4 px larger than its symbol on each side, which the adjustment takes off again.
  // The pin's bottom centre is its point (-50, 150), so its 36 px square starts at (-68, 114).
  EXPECT_EQ(pin, QRect(-50 - 18, 150 - 36, 36, 36));
  const QRect flag = overlay.elementFor(QStringLiteral("200"))->geometry().adjusted(4, 4, -4, -4);
  EXPECT_EQ(flag, QRect(200 - 18, 150 - 18, 36, 36));
  QWidget* label = overlay.labelFor(QStringLiteral("200"));
  ASSERT_TRUE(label);
  // The label's text area starts 2 px below the flag's lower edge: 150 + 18 + 2 = 170. Its widget
  // has the same 4 px margin and so begins at 166.
  EXPECT_EQ(label->geometry().top() + 4, 150 + 18 + 2);
  // Without this attribute a label would catch clicks and drags meant for what lies beneath it.
  EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(overlay.labelFor(QStringLiteral("-50")));
}

TEST_F(Markers, ASymbolCastsAShadowOfItsShapeNotOfItsSquare) {
  QWidget host;
  host.resize(200, 200);
  MarkerOverlay overlay(&host);
  MarkerOverlay::Params p;
  p.viewportSize = QSizeF(200, 200);
  p.toScreen = [](double lng, double lat) { return QPointF(lng, lat); };
  MapMarker mk;
  mk.id = QStringLiteral("a");
  mk.lng = 100;
  mk.lat = 150;
  mk.size = 36;
  mk.color = QColor(0xE5, 0x39, 0x35);
  p.markers << mk;
  overlay.update(p);
  QWidget* element = overlay.elementFor(QStringLiteral("a"));
  ASSERT_TRUE(element);
  QImage img(element->size(), QImage::Format_ARGB32_Premultiplied);
  // The pixels must start out clear, or the alpha checks below would read leftover memory.
  img.fill(Qt::transparent);
  // Leaving out the DrawWindowBackground flag keeps the widget's background from being painted, so
  // a pixel is opaque only where the element itself drew.
  element->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  // The symbol's square starts 4 px in; its corners lie outside the pin and stay clear.
  for (const QPoint corner : {QPoint(5, 5), QPoint(38, 5), QPoint(5, 38), QPoint(38, 38)})
    EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << corner.x() << "," << corner.y();
  // The pin (around its round hole) is drawn in the marker's colour.
  const QColor head = QColor::fromRgba(img.pixel(22, 24));
  // The sampled pixel (22, 24) lies on the symbol's vertical middle, 4 + 18. The bounds sit below
  // the full alpha of 255 and the red of 229 to leave room for smoothing.
  EXPECT_GT(head.alpha(), 200);
  EXPECT_GT(head.red(), 180);
}

// Screen and map axes differ once the map is turned, so a drag that ignored the bearing would pass
// at 0 and fail at the other two angles.
TEST_F(Markers, DragOnARotatedMapFollowsThePointer) {
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  state().camera().jumpTo({.scale = 2000});
  for (double bearing : {0.0, std::numbers::pi / 2, -2.0}) {
    state().camera().jumpTo({.bearing = bearing});
    const QString id = m().addMarker(std::nullopt, QStringLiteral("pin"), 0.01, 0.02);
    QWidget* element = view->markerOverlay()->elementFor(id);
    ASSERT_TRUE(element);
    const QPointF before = state().camera().lngLatToScreen(0.01, 0.02);
    // Press inside the symbol, move in steps, release: the marker's point moved with it.
    const QPoint press = element->rect().center();
    // Taken once, before the press. The element shifts during the drag, so positions derived from
    // it later would add its own movement to the pointer's.
    const QPointF origin = element->mapToGlobal(QPointF(press));
    QTest::mousePress(element, Qt::LeftButton, {}, press);
    for (int i = 1; i <= 5; ++i) {
      // The element follows the marker; the pointer's screen position is what counts.
      const QPointF global = origin + QPointF(6 * i, -4 * i);
      // The local position is worked out afresh from the global one at each step. A move carries
      // no button of its own, while the left one is reported as held.
      QMouseEvent move(QEvent::MouseMove, element->mapFromGlobal(global), global, Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      // sendEvent runs the handler before it returns, so the next step maps against the element's
      // current place.
      QApplication::sendEvent(element, &move);
    }
    QTest::mouseRelease(element, Qt::LeftButton, {}, press + QPoint(30, -20));
    const auto moved = m()._markerById(id);
    const QPointF after = state().camera().lngLatToScreen(moved->lng, moved->lat);
    // The expected shift is that of the fifth step: 6 * 5 = 30 to the right and -4 * 5 = -20,
    // which is upwards.
    EXPECT_NEAR(after.x() - before.x(), 30, 1e-6) << bearing;
    EXPECT_NEAR(after.y() - before.y(), -20, 1e-6) << bearing;
    EXPECT_FALSE(QApplication::activeModalWidget());  // a drag is no click: no editor
    // Each round adds its marker at the same coordinates, so one left over would lie on top of the
    // next.
    m().clearMarkers();
  }
}

TEST_F(Markers, EditorConfirmRestylesTheMarkerAndTheNextPlacement) {
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  AddMarkerOptions o;
  o.iconKind = QStringLiteral("file");
  o.label = QStringLiteral("旧");
  const QString id = m().addMarker(std::nullopt, QStringLiteral("/tmp/x.png"), 100, 30, o);
  // The tap selects the marker and opens the editor, then returns a future that finishes once the
  // dialog is answered. That lets the test work the dialog in between.
  auto done = m()._onMarkerTap(id);
  EXPECT_EQ(m()._selectedMarkerId, id);
  MarkerEditorDialog* editor = openEditor();
  ASSERT_TRUE(editor);
  // A file marker opens on the picture segment with an empty address.
  EXPECT_TRUE(editor->pictureSegment()->isChecked());
  EXPECT_TRUE(editor->urlField()->text().isEmpty());
  editor->presetSegment()->click();
  // The swatches and symbols are found by object name: a prefix followed by the preset's name or
  // the colour in lower-case hex. Renaming them in the dialog breaks this lookup.
  editor->findChild<QPushButton*>(QStringLiteral("marker_preset_star"))->click();
  editor->findChild<QPushButton*>(QStringLiteral("marker_color_1e88e5"))->click();
  editor->labelField()->setText(QStringLiteral("  新标签 "));
  editor->confirmButton()->click();
  // Waiting runs the event loop, which the dialog's answer needs to reach the marker. Reading the
  // marker earlier could show its old style.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, test::kHangGuardMs));
  const MapMarker edited = *m()._markerById(id);
  EXPECT_EQ(edited.iconKind, MarkerIconKind::preset);
  EXPECT_EQ(edited.icon, QStringLiteral("star"));
  EXPECT_EQ(edited.color.rgba(), 0xFF1E88E5u);
  // The blanks around the typed label are trimmed.
  EXPECT_EQ(edited.label, QStringLiteral("新标签"));
  EXPECT_EQ(edited.lng, 100);
  // The selection lasts as long as the editor is open and is dropped on confirm as well as on
  // cancel.
  EXPECT_FALSE(m()._selectedMarkerId);

  // The next click in marker mode places a blue star.
  const auto next = *m()._markerById(m()._addMarkerInternal(1, 1));
  EXPECT_EQ(next.icon, QStringLiteral("star"));
  EXPECT_EQ(next.color.rgba(), 0xFF1E88E5u);
}

// The same marker goes through confirm, cancel and delete in turn. Each round waits for its future
// before the next tap, so that openEditor cannot pick up the dialog of the round before.
TEST_F(Markers, EditorWithoutAddressGivesThePinAndDeleteRemoves) {
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  AddMarkerOptions o;
  o.iconKind = QStringLiteral("file");
  const QString id = m().addMarker(std::nullopt, QStringLiteral("/tmp/x.png"), 100, 30, o);
  auto tap = m()._onMarkerTap(id);
  MarkerEditorDialog* editor = openEditor();
  ASSERT_TRUE(editor);
  // Nothing is entered, so the picture segment still has an empty address. Confirming then falls
  // back to the preset pin instead of keeping the file.
  editor->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tap.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(m()._markerById(id)->iconKind, MarkerIconKind::preset);
  EXPECT_EQ(m()._markerById(id)->icon, QStringLiteral("pin"));

  tap = m()._onMarkerTap(id);
  editor = openEditor();
  ASSERT_TRUE(editor);
  editor->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tap.isFinished(); }, test::kHangGuardMs));
  EXPECT_TRUE(m()._markerById(id));
  EXPECT_FALSE(m()._selectedMarkerId);

  tap = m()._onMarkerTap(id);
  editor = openEditor();
  ASSERT_TRUE(editor);
  editor->deleteButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tap.isFinished(); }, test::kHangGuardMs));
  EXPECT_TRUE(m()._markers.isEmpty());
}

// ---- Picture sources and their limits ----------------------------------------------------------

namespace {

class MarkerPictures : public ::testing::Test {
protected:
  // The first request starts the load, and asking again with an equal marker reports its progress.
  // The lambda stores each answer in p, so the last one is returned; if the wait runs out, that is
  // still the loading state and the test fails.
  MarkerPicture load(MarkerIconKind kind, const QString& icon, MarkerOrigin origin) {
    MapMarker mk;
    mk.iconKind = kind;
    mk.icon = icon;
    mk.origin = origin;
    MarkerPicture p = cache.picture(mk);
    // A picture whose outcome is known at once skips the wait.
    if (p.status == MarkerPictureStatus::loading) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return (p = cache.picture(mk)).status != MarkerPictureStatus::loading; },
          test::kHangGuardMs));
    }
    return p;
  }
  // Declared before the cache and therefore destroyed after it, because a test may hand the cache
  // a pointer to this clock.
  ManualClock clock;
  MarkerPictureCache cache;
  terrakit::test::LoopbackHttpServer server;
};

}  // namespace

TEST_F(MarkerPictures, WebPicturesLoadOnlyWithinTheLimits) {
  server.route("/ok.png", {200, "image/png", pngBytes({20, 10}, Qt::green)});
  server.route("/garbage.png", {200, "image/png", QByteArray("not a picture at all")});
  // One byte above the size limit.
  server.route("/huge.png", {200, "image/png", QByteArray(MarkerPictureCache::kMaxBytes + 1, 'x')});
  const QString base = server.baseUrl();
  const MarkerPicture ok = load(MarkerIconKind::url, base + "/ok.png", MarkerOrigin::user);
  ASSERT_EQ(ok.status, MarkerPictureStatus::ready);
  EXPECT_EQ(ok.image.size(), QSize(20, 10));
  // The missing picture has no route on the server. The last three are not http addresses at all
  // and must end as broken too, even though the user chose them.
  for (const QString& bad : {base + "/missing.png", base + "/garbage.png", base + "/huge.png",
                             QStringLiteral("ftp://127.0.0.1/a.png"),
                             QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url")}) {
    EXPECT_EQ(load(MarkerIconKind::url, bad, MarkerOrigin::user).status,
              MarkerPictureStatus::broken)
        << bad.toStdString();
  }
  // Nothing but http was asked for: the other schemes never reached for anything.
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, QByteArray("GET"));
}

TEST_F(MarkerPictures, DecodingRefusesPicturesBeyondTheEdgeLimit) {
  // An edge one pixel too long is enough for a refusal, even at a height of 2, so the limit
  // applies to each side and not to the area. Refused and empty input both come back as a null
  // image.
  EXPECT_FALSE(MarkerPictureCache::decodeLimited(pngBytes({64, 64}, Qt::blue)).isNull());
  EXPECT_TRUE(
      MarkerPictureCache::decodeLimited(pngBytes({MarkerPictureCache::kMaxEdge + 1, 2}, Qt::blue))
          .isNull());
  EXPECT_TRUE(MarkerPictureCache::decodeLimited(QByteArray()).isNull());
}

TEST_F(MarkerPictures, AStalledServerTimesOutOnTheClock) {
  // The clock has to be in place before the first request, because the time-out of that load is
  // measured on it.
  cache.setClock(&clock);
  server.route("/stall.png", {200, "image/png", {}, true});
  MapMarker mk;
  mk.iconKind = MarkerIconKind::url;
  mk.icon = server.baseUrl() + "/stall.png";
  EXPECT_EQ(cache.picture(mk).status, MarkerPictureStatus::loading);
  // Time is moved only after the request has reached the server, so it is a running download that
  // times out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, test::kHangGuardMs));
  clock.advance(MarkerPictureCache::kTimeoutMs - 1);
  // Gives a time-out that fired too early the chance to be delivered; without this the check for
  // loading could pass by accident.
  QCoreApplication::processEvents();
  EXPECT_EQ(cache.picture(mk).status, MarkerPictureStatus::loading);
  // The last millisecond completes the limit. The result may arrive through the event loop, hence
  // the wait.
  clock.advance(1);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return cache.picture(mk).status == MarkerPictureStatus::broken; }, test::kHangGuardMs));
}

// Both files have the same content and lie in the same directory, so the grant is the only
// difference between them. It covers the one file and not its neighbours.
TEST_F(MarkerPictures, AssistantFilesNeedItsReadGrant) {
  terrakit::test::TempDir dir;
  const QString granted = dir.write(QStringLiteral("granted.png"), pngBytes({8, 8}, Qt::red));
  const QString secret = dir.write(QStringLiteral("secret.png"), pngBytes({8, 8}, Qt::red));
  AgentFsConfig::instance().authorizeFile(granted);
  EXPECT_EQ(load(MarkerIconKind::file, granted, MarkerOrigin::assistant).status,
            MarkerPictureStatus::ready);
  // The same cache is asked for this path again on the user's behalf just below and must then
  // deliver it, so a refusal for one origin may not be remembered for the other.
  EXPECT_EQ(load(MarkerIconKind::file, secret, MarkerOrigin::assistant).status,
            MarkerPictureStatus::broken);
  // The user's own choice is not bound by the assistant's grants.
  EXPECT_EQ(load(MarkerIconKind::file, secret, MarkerOrigin::user).status,
            MarkerPictureStatus::ready);
  // The configuration is shared by the whole process, so the grant is taken back to keep it from
  // reaching other tests.
  AgentFsConfig::instance().removeDir(granted);
}

TEST_F(MarkerPictures, ABrokenPictureDrawsTheGreyPictureSymbol) {
  MapMarker mk;
  mk.iconKind = MarkerIconKind::url;
  mk.icon = server.baseUrl() + "/missing.png";
  mk.size = 40;
  // Loading first settles the address as broken in the cache; otherwise the icon would be built
  // while the picture is still on its way.
  ASSERT_EQ(load(MarkerIconKind::url, mk.icon, MarkerOrigin::user).status,
            MarkerPictureStatus::broken);
  const QImage drawn = buildMarkerIcon(mk, 1, &cache);
  QImage expected(40, 40, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is compared.
    QPainter p(&expected);
    paintBrokenMarkerIcon(p, QRectF(0, 0, 40, 40));
  }
  // Both sides are brought to one format, so that the comparison is about pixels and not about how
  // they are stored.
  EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32),
            expected.convertToFormat(QImage::Format_ARGB32));
  // Two blank images would be equal as well. Counting pixels that are more than half opaque, over
  // 40 of 1600, proves that something was drawn.
  int grey = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (qAlpha(drawn.pixel(x, y)) > 128) ++grey;
  EXPECT_GT(grey, 40);
}

TEST_F(Markers, TheAssistantsMapSnapshotListsThem) {
  // Without markers the key is absent, not an empty list.
  EXPECT_FALSE(state().agentBridge().snapshot().toJson().contains("markers"));
  AddMarkerOptions o;
  o.label = QStringLiteral("井");
  const QString id = m().addMarker(std::nullopt, QStringLiteral("flag"), 116.4074123, 39.9, o);
  const Json j = state().agentBridge().snapshot().toJson();
  ASSERT_TRUE(j.contains("markers"));
  ASSERT_EQ(j["markers"].size(), 1u);
  EXPECT_EQ(j["markers"][0]["id"], id.toStdString());
  // The snapshot rounds coordinates to six decimals: 116.4074123 becomes 116.407412.
  EXPECT_EQ(j["markers"][0]["lng"].get<double>(), 116.407412);
  EXPECT_EQ(j["markers"][0]["icon"], "flag");
  EXPECT_EQ(j["markers"][0]["label"], "井");
}
