# The capture engine's thread, command protocol and its recording on disk; it runs in
# the ThreadSanitizer pass too.
vimora_add_test(capture_engine_test
  SOURCES engine/capture_engine_test.cpp
  LIBS vimora_engine GIF::GIF Qt6::Core
  TSAN)
vimora_add_test(scaled_side_test
  SOURCES engine/scaled_side_test.cpp
  LIBS vimora_engine)
# The same engine with the real screen source on a private X server. It has its own
# main (X server first, then the Qt core application), so no X11 flag here.
vimora_add_test(capture_engine_x11_test
  SOURCES engine/capture_engine_x11_test.cpp
  LIBS vimora_engine vimora_testsupport GIF::GIF Qt6::Core PkgConfig::XCB
  TSAN)
vimora_add_test(memory_budget_test
  SOURCES engine/memory_budget_test.cpp
  LIBS vimora_engine Qt6::Core)
# GIFs made from a recording kept on disk, byte for byte against frames held in memory.
vimora_add_test(store_gif_test
  SOURCES engine/store_gif_test.cpp
  LIBS vimora_engine GIF::GIF
  TSAN)
