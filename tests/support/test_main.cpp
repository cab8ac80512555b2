// GoogleTest main for every test program: a QApplication on the offscreen platform and a
// private application-support folder for the run.
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  terrakit::test::installTestEnvironment();
  const int rc = RUN_ALL_TESTS();
  terrakit::test::removeTestEnvironment();
  return rc;
}
