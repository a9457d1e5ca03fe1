find_package(Qt6 REQUIRED COMPONENTS Test)

vimora_add_test(preview_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_test.cpp
  LIBS vimora_preview GIF::GIF Qt6::Test
  GUI
  LABELS preview)

vimora_add_test(preview_wm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_wm_test.cpp
  LIBS vimora_preview Qt6::Test
  GUI
  LABELS preview)
