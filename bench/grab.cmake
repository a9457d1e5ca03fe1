# The bench starts its own Xvfb; the helper is compiled in so that the bench does not
# depend on the tests being configured.
add_executable(vimora_bench_grab
  ${CMAKE_CURRENT_LIST_DIR}/grab_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/xvfb.cpp)
target_include_directories(vimora_bench_grab PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(vimora_bench_grab PRIVATE vimora_capture benchmark::benchmark)
target_link_libraries(vimora_bench_grab PRIVATE PkgConfig::XCB)
if(VIMORA_WITH_PORTAL)
  # The portal figures run on the tests' private desktop and test portal.
  find_package(Qt6 REQUIRED COMPONENTS Core DBus)
  target_sources(vimora_bench_grab PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/capture/portal/portal_env.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/portal/test_producer.cpp)
  target_include_directories(vimora_bench_grab PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(vimora_bench_grab PRIVATE Qt6::Core Qt6::DBus PkgConfig::PIPEWIRE)
  target_compile_definitions(vimora_bench_grab PRIVATE
    VIMORA_TEST_PORTAL_SCRIPT="${PROJECT_SOURCE_DIR}/tests/capture/portal/test_portal.py")
endif()
