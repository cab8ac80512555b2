// The sign-in gate of exports and captures, end to end through the home shell and its map view:
// an installation without an account service lets the user save their own work; one with a
// service asks for sign-in first, as before.
#include "core/app_prefs.h"
#include "core/auth/auth_controller.h"
#include "core/msg_api/msg_api_config.h"
#include "core/platform/platform_services.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <optional>

using namespace terrakit;

namespace {

// Answers each save request without opening a dialog: the suggested name is joined to `folder`, so
// 地块.csv becomes folder/地块.csv, and the title is kept. The count of titles later tells how often
// the shell got as far as asking where to save.
class SavePicker : public FilePickerService {
public:
  QString folder;
  QStringList asked;  // the dialog titles, in order
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& title, const QString& suggested,
                                  const QList<FileDialogFilter>&) override {
    asked << title;
    return folder + QLatin1Char('/') + suggested;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

class Board : public PasteboardService {
public:
  bool setImage(const QImage&) override { return true; }
  bool setText(const QString&) override { return true; }
};

using test::settle;

// One polygon feature in GeoJSON, split over two adjacent raw literals that join into one string.
// The ring repeats its first point (117, 30) at the end, as GeoJSON requires.
const char* const kParcels =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"名称":"甲"},)"
    R"("geometry":{"type":"Polygon","coordinates":[[[117,30],[117.01,30],[117.01,30.01],[117,30]]]}}]})";

// The parameter says whether a service exists. True starts a loopback server and points the base
// address at it; false leaves the address empty.
class ExportGate : public ::testing::TestWithParam<bool> {
protected:
  // Runs before the test body builds its shell, so that shell starts with the temporary
  // preferences, the registered fakes and the chosen base address already in place.
  void SetUp() override {
    AppPrefs::instance().resetForTesting(_prefs.path());
    AppPrefs::instance().load();
    picker.folder = _out.path();
    PlatformServices::instance().registerFilePicker(&picker);
    PlatformServices::instance().registerPasteboard(&board);
    if (GetParam()) {
      _service.emplace();
      MsgApiConfig::instance().baseUrl = _service->baseUrl();
    } else {
      MsgApiConfig::instance().baseUrl.clear();
    }
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    // The configuration is a process-wide singleton, so the address saved in `_builtInBase` goes
    // back here for the tests that follow.
    MsgApiConfig::instance().baseUrl = _builtInBase;
    AppPrefs::instance().resetForTesting();
  }

  test::ScopedPlatformServices _services;
  test::TempDir _prefs;
  test::TempDir _out;
  SavePicker picker;
  Board board;
  // Read while the fixture is constructed, which comes before SetUp() replaces the address;
  // reading it later would save the replaced value.
  const QString _builtInBase = MsgApiConfig::instance().baseUrl;
  // Stays empty in the run without a service. Otherwise it lives until the fixture is destroyed,
  // after the shell local to the test body has gone.
  std::optional<test::LoopbackHttpServer> _service;
};

}  // namespace

TEST_P(ExportGate, LayerExportTableCsvAndCaptureNeedSignInOnlyWhereAServiceExists) {
  const bool service = GetParam();
  HomeShell shell{HomeShellArgs{}};
  shell.resize(1200, 800);
  shell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell, test::kHangGuardMs));
  ASSERT_FALSE(shell.auth().isSignedIn());
  MapViewState& map = shell.mapView()->state();
  const std::optional<QString> id =
      map.agentBridge()._addResultLayer(QStringLiteral("地块"), QString::fromUtf8(kParcels));
  ASSERT_TRUE(id);
  const std::shared_ptr<MapLayer> layer = map.agentBridge()._vectorById(*id);
  ASSERT_TRUE(layer);

  const QString exported = _out.file(QStringLiteral("地块.geojson"));
  const auto exporting = map.agentBridge().exportLayerToFile(*id, QStringLiteral("geojson"),
                                                             QStringLiteral("all"), 4326);
  settle(exporting);
  // File, result and dialog must agree: without a service the file exists, the result holds a
  // value and no login dialog opens; with one, all three are reversed.
  EXPECT_EQ(QFileInfo::exists(exported), !service);
  EXPECT_EQ(exporting.result().has_value(), !service);
  EXPECT_EQ(shell.loginDialogOpen(), service);

  const QString table = _out.file(QStringLiteral("地块.csv"));
  settle(map.panels()._exportTableCsv(layer));
  EXPECT_EQ(QFileInfo::exists(table), !service);

  // The signal is a counter, so the check compares it with its value before the request rather
  // than with a fixed number.
  const int captures = shell.bus().captureSignal.value();
  settle(shell.captureOrPromptLogin());
  EXPECT_EQ(shell.bus().captureSignal.value(), captures + (service ? 0 : 1));
  if (!service) {
    // The map view takes the capture and saves it under the name it proposes.
    const auto shots = [&] {
      return QDir(_out.path()).entryList({QStringLiteral("地图截图_*.png")}, QDir::Files);
    };
    // The capture request can finish before its image is on disk, so the folder is polled until a
    // matching file appears or the guard time runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shots().isEmpty(); }, test::kHangGuardMs));
    EXPECT_EQ(shots().size(), 1);
    EXPECT_GT(QFileInfo(_out.file(shots().first())).size(), 0);
  }
  // Without a service no save dialog was kept from the user; with one none opened before
  // sign-in, and the only dialog shown is the account's.
  EXPECT_EQ(picker.asked.size(), service ? 0 : 3);
  EXPECT_EQ(shell.loginDialogOpen(), service);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutService, ExportGate, ::testing::Values(false, true),
                         [](const auto& info) {
                           // Gives the two runs readable names in place of the indices 0 and 1.
                           return info.param ? std::string("LoopbackService")
                                             : std::string("NoService");
                         });
