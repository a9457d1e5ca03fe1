# The image button and the link label.
find_package(Qt6 REQUIRED COMPONENTS Test)

vimora_add_test(image_button_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_button_test.cpp
  LIBS vimora_widgets Qt6::Test
  GUI
  LABELS widgets)

vimora_add_test(link_label_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_label_test.cpp
  LIBS vimora_widgets Qt6::Test
  GUI
  LABELS widgets)
