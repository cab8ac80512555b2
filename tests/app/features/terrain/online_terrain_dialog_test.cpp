/*
 * Drives the form for adding or editing an online terrain source through its widgets, as a user
 * would. The tests open it over a shown window, fill in the fields, click a button and wait for
 * the future that carries the answer: a draft after submit, nullopt after cancel. A refused submit
 * leaves that future unfinished and the form open, so the same dialog can be corrected and
 * submitted again.
 */
#include "features/terrain/online_terrain_dialog.h"

#include "support/open_dialog.h"
#include "support/wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

struct DialogFixture : ::testing::Test {
  QWidget window;
  void SetUp() override {
    window.resize(800, 600);
    window.show();
  }
  OnlineTerrainSourceFormDialog* open(const std::optional<OnlineTerrainSource>& initial,
                                      QFuture<std::optional<OnlineTerrainSourceDraft>>* answer) {
    *answer = showOnlineTerrainSourceDialog(&window, initial);
    return test::waitForOpenDialog<OnlineTerrainSourceFormDialog>("onlineTerrainSourceDialog");
  }
};

}  // namespace

TEST_F(DialogFixture, SubmitRefusesBadInputAndAnswersWithTrimmedTexts) {
  QFuture<std::optional<OnlineTerrainSourceDraft>> answer;
  auto* d = open(std::nullopt, &answer);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "添加在线地形");
  EXPECT_EQ(d->submitButton()->text(), "添加");
  EXPECT_EQ(d->maxZoom(), 14);

  struct Case {
    const char* name;
    const char* url;
    const char* error;
  } refused[] = {
      {"   ", "ftp://x/tiles.json", "请填写名称"},  // the name is checked first
      {"地形", "ftp://example.com/tiles.json", "请填写有效的 TileJSON 服务地址"},
      {"地形", "tiles.json", "请填写有效的 TileJSON 服务地址"},
      {"地形", "   ", "请填写有效的 TileJSON 服务地址"},
  };
  // The cases share one open dialog, so a refusal must also leave the form usable for the next
  // attempt.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    d->nameField()->setText(QString::fromUtf8(c.name));
    d->urlField()->setPlainText(QString::fromUtf8(c.url));
    d->submitButton()->click();
    EXPECT_EQ(d->error().value_or(""), QString::fromUtf8(c.error));
    EXPECT_EQ(d->errorLabel()->text(), QString::fromUtf8(c.error));
    EXPECT_FALSE(answer.isFinished());
  }
  d->nameField()->setText("  我的地形 ");
  // Trimming takes off the outer blanks and the newline only; the capitals and the query survive,
  // and the scheme is accepted in upper case.
  d->urlField()->setPlainText("  HTTPS://Example.com/Tiles.json?x=1\n");
  d->maxZoomSlider()->setValue(9);
  EXPECT_EQ(d->maxZoomLabel()->text(), "9");
  d->submitButton()->click();
  test::settle(answer);
  const auto draft = answer.result();
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->name, "我的地形");
  EXPECT_EQ(draft->tileJsonUrl, "HTTPS://Example.com/Tiles.json?x=1");
  EXPECT_EQ(draft->maxZoom, 9);
}

TEST_F(DialogFixture, EditingShowsTheSourceAndClampsAStoredLevel) {
  // The stored level is clamped to 1 ... 22 for display: 40 shows as 22, 0 as 1, and 12 stays.
  for (const auto& [stored, shown] : {std::pair{40, 22}, {0, 1}, {12, 12}}) {
    OnlineTerrainSource s;
    s.id = "a";
    s.name = "旧";
    s.tileJsonUrl = "http://x/t.json";
    s.maxZoom = stored;
    QFuture<std::optional<OnlineTerrainSourceDraft>> answer;
    auto* d = open(s, &answer);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "编辑在线地形");
    EXPECT_EQ(d->submitButton()->text(), "保存");
    EXPECT_EQ(d->nameField()->text(), "旧");
    EXPECT_EQ(d->urlField()->toPlainText(), "http://x/t.json");
    EXPECT_EQ(d->maxZoomSlider()->value(), shown);
    EXPECT_EQ(d->maxZoomLabel()->text(), QString::number(shown));
    // The in-range case cancels. The clamped ones submit untouched, so their draft must carry the
    // shown level, not the stored one.
    if (stored == 12) {
      d->cancelButton()->click();
      test::settle(answer);
      EXPECT_FALSE(answer.result().has_value());
    } else {
      d->submitButton()->click();
      test::settle(answer);
      ASSERT_TRUE(answer.result().has_value());
      EXPECT_EQ(answer.result()->maxZoom, shown);
    }
  }
}
