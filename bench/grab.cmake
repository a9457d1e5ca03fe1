# The bench starts its own Xvfb; the helper is compiled in so that the bench does not
# depend on the tests being configured.
add_executable(vimora_bench_grab
  ${CMAKE_CURRENT_LIST_DIR}/grab_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/xvfb.cpp)
target_include_directories(vimora_bench_grab PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(vimora_bench_grab PRIVATE vimora_capture benchmark::benchmark)
target_link_libraries(vimora_bench_grab PRIVATE PkgConfig::XCB)
