# vimora-gif's sentences for the engine's reports.
vimora_add_test(cli_report_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_lines_test.cpp ${PROJECT_SOURCE_DIR}/src/cli/report_lines.cpp
  LIBS vimora_engine)

# vimora-gif run as a program: frames to GIF, bad input, recording on a private Xvfb.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
vimora_add_test(cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS vimora_imaging vimora_testsupport GIF::GIF ZLIB::ZLIB PNG::PNG PkgConfig::XCB util)
if(TARGET cli_test)
  # Runs the built vimora-gif as a child process; shared by the programs below.
  add_library(vimora_cli_testrun STATIC ${CMAKE_CURRENT_LIST_DIR}/cli_run.cpp)
  target_include_directories(vimora_cli_testrun PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(vimora_cli_testrun PRIVATE
    VIMORA_GIF_BINARY="$<TARGET_FILE:vimora-gif>")
  target_link_libraries(vimora_cli_testrun PUBLIC util)
  add_dependencies(vimora_cli_testrun vimora-gif)
  target_link_libraries(cli_test PRIVATE vimora_cli_testrun)

  # Faults brought about in a real vimora-gif from outside it (see the file). Built
  # without sanitizers: it is loaded before their runtime.
  add_library(vimora_test_faults MODULE ${PROJECT_SOURCE_DIR}/tests/support/fault_preload.cpp)
  target_link_libraries(vimora_test_faults PRIVATE PkgConfig::GD ${CMAKE_DL_LIBS})
  set_target_properties(vimora_test_faults PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra"
                                                      LINK_OPTIONS "")
  add_dependencies(cli_test vimora_test_faults)
  target_compile_definitions(cli_test PRIVATE
    VIMORA_TEST_FAULTS_LIB="$<TARGET_FILE:vimora_test_faults>"
    VIMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

  if(VIMORA_WITH_PORTAL)
    # vimora-gif --record in a Wayland-like session: the screen-cast test desktop.
    vimora_add_test(cli_portal_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_portal_test.cpp
      LIBS vimora_cli_testrun vimora_portal_testdesktop GIF::GIF ZLIB::ZLIB)
  endif()
endif()
