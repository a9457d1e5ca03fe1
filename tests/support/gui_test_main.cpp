// main() for test programs that open windows: a private Xvfb, then a QApplication on it.
#include <gtest/gtest.h>

#include <QApplication>

#include "message_box_guard.h"
#include "xvfb.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!vimora::test::StartTestDisplay()) return 1;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  vimora::test::UnexpectedMessageBoxGuard guard;
  app.installEventFilter(&guard);
  return RUN_ALL_TESTS();
}
