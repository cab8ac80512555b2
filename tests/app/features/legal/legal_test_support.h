/*
 * Gives window tests a pasteboard that keeps each copied text in order and reports success.
 */
#pragma once
// The toast window with a pasteboard that records text.
#include "support/toast_window_fixture.h"

#include <QTest>

namespace terrakit::test {

class RecordingPasteboard : public PasteboardService {
public:
  QStringList texts;
  bool setImage(const QImage&) override { return true; }
  bool setText(const QString& text) override {
    texts << text;
    return true;
  }
};

struct WindowFixture : ToastWindowFixture {
  RecordingPasteboard pasteboard;

  void SetUp() override {
    // Registered first, so the pasteboard is in place when the base set-up runs.
    PlatformServices::instance().registerPasteboard(&pasteboard);
    ToastWindowFixture::SetUp();
  }
};

}  // namespace terrakit::test
