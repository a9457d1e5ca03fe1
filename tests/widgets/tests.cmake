include(${CMAKE_CURRENT_LIST_DIR}/bitmap_button.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/widgets.cmake OPTIONAL)
