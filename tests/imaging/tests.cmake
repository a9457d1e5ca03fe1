include(${CMAKE_CURRENT_LIST_DIR}/imaging.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gif.cmake)
