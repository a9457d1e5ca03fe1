include(${CMAKE_CURRENT_LIST_DIR}/imaging.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/gif.cmake OPTIONAL)
