vimora_add_test(vimora_capture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_screen_source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
  LIBS vimora_capture PkgConfig::XCB
  X11)

if(VIMORA_WITH_PORTAL)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  # Starts its own session bus, PipeWire daemon, wireplumber and test portal.
  vimora_add_test(vimora_portal_source_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal/portal_screen_source_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/portal/portal_env.cpp
            ${CMAKE_CURRENT_LIST_DIR}/portal/test_producer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
    LIBS vimora_capture vimora_engine GIF::GIF Qt6::DBus Qt6::Core PkgConfig::PIPEWIRE
    TSAN)
  target_compile_definitions(vimora_portal_source_test PRIVATE
    VIMORA_TEST_PORTAL_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/portal/test_portal.py")
endif()
