// capture_map on the map view itself: the bridge hands over the view's own picture.
#include "features/agent_tools/system_tools.h"

#include "core/platform/platform_services.h"
#include "features/map_ops/agent_bridge_part.h"
#include "file_tool_test_support.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace terrakit;

namespace {

// Keeps the pictures it is handed, so a test can count the copies and look at them. Text is
// accepted and dropped, since capturing a map sets none.
class Board : public PasteboardService {
public:
  QList<QImage> images;
  bool setImage(const QImage& image) override {
    images << image;
    return true;
  }
  bool setText(const QString&) override { return true; }
};

class CaptureOnTheMap : public test::ShownMapViewFixture {
protected:
  void SetUp() override {
    // The fixture's own set-up goes first; the recording clipboard is registered after it and
    // before any tool is called.
    test::ShownMapViewFixture::SetUp();
    PlatformServices::instance().registerPasteboard(&board);
  }
  test::ScopedPlatformServices platform;
  Board board;
};

TEST_F(CaptureOnTheMap, CopiesThePictureOfTheView) {
  // Empty arguments name no file, so the clipboard is the only place the picture can go.
  const test::ToolCall call =
      test::callTool(std::make_shared<const CaptureMapTool>(), Json::object(),
                     test::toolContext(&state().agentBridge()));
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, QStringLiteral("截图完成：已复制到剪贴板。"));
  // ASSERT stops the test here, since the next check indexes the list.
  ASSERT_EQ(board.images.size(), 1);
  EXPECT_FALSE(board.images[0].isNull());
  EXPECT_GT(call.result.data["bytes"].get<int>(), 0);
}

}  // namespace
