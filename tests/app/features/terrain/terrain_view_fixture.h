#pragma once
// A 3D view on the recording stand-in of the render library, over a fake source, with time on a
// manual clock.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

#include "app/core/engine/fake_render_library.h"
#include "app/features/terrain/fake_terrain_source.h"
#include "core/app_clock.h"
#include "features/terrain/terrain_view.h"
#include "support/wait.h"

namespace terrakit::test {

class TerrainViewFixture : public ::testing::Test {
protected:
  void SetUp() override { host.resize(400, 300); }

  // A view over `source` on [0, 0.001] x [0, 0.001] Mercator, aimed at its centre; `edit` may
  // change the options first.
  TerrainView* makeView(FakeRenderLibrary& fake, std::shared_ptr<FakeSource> source,
                        const std::function<void(TerrainViewOptions&)>& edit = {},
                        QSize size = QSize(320, 240)) {
    TerrainViewOptions o;
    o.source = std::move(source);
    o.mercBounds = {0, 0, 0.001, 0.001};
    o.initialTargetX = 0.0005 * kMercatorMetres;
    o.initialTargetY = 0.0005 * kMercatorMetres;
    if (edit) edit(o);
    auto* view = new TerrainView(std::move(o), &host, &clock, [&fake](int w, int h) {
      return TerrainEngine::create(fake.library, w, h);
    });
    view->setDrapeRendererFactory([&fake] { return DrapeRenderer::create(fake.library); });
    view->setGeometry(QRect(QPoint(0, 0), size));
    view->show();
    host.show();
    return view;
  }

  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, test::kHangGuardMs);
  }
  static void waitStarted(TerrainView* view) {
    ASSERT_TRUE(waitFor([&] { return view->engine() != nullptr; }));
  }
  static void settleEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Answers every open read with a small grid until no pass runs.
  static void feedAll(TerrainView* view, FakeSource& source) {
    ASSERT_TRUE(waitFor([&] {
      while (!source.reads.isEmpty()) source.answer(source.reads.first().first, grid(8, 8));
      settleEvents();
      return source.reads.isEmpty() && !view->isSyncRunning();
    }));
  }

  ManualClock clock;
  QWidget host;
};

}  // namespace terrakit::test
