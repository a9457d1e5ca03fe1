find_package(Qt6 REQUIRED COMPONENTS Test)

vimora_add_test(my_bitmap_button_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/my_bitmap_button_test.cpp
  LIBS vimora_widgets Qt6::Test
  GUI
  LABELS widgets)
