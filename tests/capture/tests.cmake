vimora_add_test(vimora_capture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_screen_source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
  LIBS vimora_capture PkgConfig::XCB
  X11)
