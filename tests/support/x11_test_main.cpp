// main() for test programs that talk to an X server without Qt: a private Xvfb first.
#include <gtest/gtest.h>

#include "xvfb.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!vimora::test::StartTestDisplay()) return 1;
  return RUN_ALL_TESTS();
}
