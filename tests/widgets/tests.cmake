include(${CMAKE_CURRENT_LIST_DIR}/bitmap_button.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/widgets.cmake)
