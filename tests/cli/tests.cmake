# vimora-gif run as a program: frames to GIF, bad input, recording on a private Xvfb.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
vimora_add_test(cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS vimora_testsupport GIF::GIF ZLIB::ZLIB PNG::PNG PkgConfig::XCB util)
if(TARGET cli_test)
  target_compile_definitions(cli_test PRIVATE VIMORA_GIF_BINARY="$<TARGET_FILE:vimora-gif>")
  add_dependencies(cli_test vimora-gif)
endif()
