vimora_add_test(vimora_capture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_screen_source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pixel_convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
  LIBS vimora_capture PkgConfig::XCB
  X11)

if(VIMORA_WITH_PORTAL)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  # The screen-cast test desktop, for every test program that records through the
  # portal: a private session bus, PipeWire daemon, wireplumber and test portal
  # (PortalEnvironment), producers of known pixels and the test portal's controls.
  add_library(vimora_portal_testdesktop STATIC
    ${CMAKE_CURRENT_LIST_DIR}/portal/portal_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portal/portal_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portal/test_producer.cpp)
  target_include_directories(vimora_portal_testdesktop PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(vimora_portal_testdesktop
    PUBLIC Qt6::DBus Qt6::Core GTest::gtest PkgConfig::PIPEWIRE)
  target_compile_definitions(vimora_portal_testdesktop PRIVATE
    VIMORA_TEST_PORTAL_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/portal/test_portal.py")

  vimora_add_test(vimora_portal_source_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal/portal_screen_source_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
    LIBS vimora_capture vimora_engine vimora_portal_testdesktop vimora_testsupport GIF::GIF
    TSAN)

  # The ScreenCast exchange alone, without streams.
  vimora_add_test(vimora_portal_session_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal/portal_screencast_session_test.cpp
    LIBS vimora_capture vimora_portal_testdesktop
    TSAN)
endif()
