vimora_add_test(ui_capture_dlg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_dlg_test.cpp
  LIBS vimora_ui
  GUI)

vimora_add_test(ui_frame_windows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_windows_test.cpp
  LIBS vimora_ui
  GUI)
if(TARGET ui_frame_windows_test)
  target_compile_definitions(ui_frame_windows_test PRIVATE
    VIMORA_SCREENSHOT_DIR="${PROJECT_SOURCE_DIR}/docs/screenshots")
endif()

vimora_add_test(ui_frame_keeper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_keeper_test.cpp
  LIBS vimora_ui
  GUI)

# The screen scale is chosen once per process: one program per scale.
foreach(scale 1 1.5 2)
  string(REPLACE "." "_" suffix ${scale})
  vimora_add_test(ui_frame_scale_${suffix}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_scale_test.cpp
    LIBS vimora_ui
    GUI)
  if(TARGET ui_frame_scale_${suffix}_test)
    target_compile_definitions(ui_frame_scale_${suffix}_test PRIVATE VIMORA_TEST_SCALE="${scale}")
  endif()
endforeach()

vimora_add_test(ui_capture_flow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_flow_test.cpp
  LIBS vimora_ui GIF::GIF
  GUI)

vimora_add_test(ui_frame_wm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_wm_test.cpp
  LIBS vimora_ui GIF::GIF PkgConfig::XCB
  GUI)

vimora_add_test(ui_frame_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_rules_test.cpp
  LIBS vimora_ui)

vimora_add_test(ui_gif_output_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_output_test.cpp
  LIBS vimora_ui GIF::GIF
  GUI)

vimora_add_test(ui_message_box_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_box_test.cpp
  LIBS vimora_ui PkgConfig::XCB
  GUI)

if(VIMORA_WITH_PORTAL)
  # The toolbar on the screen-cast test desktop; its own main starts the X server, then
  # the test desktop, then the application.
  find_package(ZLIB REQUIRED)
  vimora_add_test(ui_portal_toolbar_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_toolbar_test.cpp
    LIBS vimora_ui vimora_portal_testdesktop vimora_testsupport GIF::GIF ZLIB::ZLIB Qt6::Widgets)
endif()

if(VIMORA_WITH_PORTAL)
  # The start/stop key from the GlobalShortcuts portal: the test portal on a private bus
  # stands in for the desktop's. Its own main starts the X server, then the test desktop.
  vimora_add_test(ui_portal_key_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_key_test.cpp
    LIBS vimora_ui vimora_portal_testdesktop vimora_testsupport Qt6::Widgets)
endif()

# The frame on headless Wayland compositors, through XWayland: the program runs as a
# client of each, started by the session script. Plain build only: the compositors'
# rules do not change with our sanitizers.
if(NOT VIMORA_SANITIZE)
  # Built like the GUI tests, but run only through the session script: on a bare display
  # it would have nothing to test.
  add_executable(ui_frame_desktop_test ${CMAKE_CURRENT_LIST_DIR}/frame_desktop_test.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/gui_test_main.cpp)
  target_link_libraries(ui_frame_desktop_test PRIVATE vimora_ui vimora_testsupport Qt6::Widgets
                                                      PkgConfig::XCB GTest::gtest GTest::gmock)
  target_include_directories(ui_frame_desktop_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                           ${PROJECT_BINARY_DIR}/generated)
  # A pointer of sway's own seat for the drags there (XTest events stay inside XWayland).
  # Built where wayland-client and the protocol's description are found
  # (scripts/install-deps.sh installs both); without it the sway drag test fails.
  pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client)
  find_program(WAYLAND_SCANNER wayland-scanner)
  find_file(WLR_VIRTUAL_POINTER_XML wlr-virtual-pointer-unstable-v1.xml
            PATHS /usr/share/wlr-protocols/unstable /usr/local/share/wlr-protocols/unstable
            NO_DEFAULT_PATH)
  if(WAYLAND_CLIENT_FOUND AND WAYLAND_SCANNER AND WLR_VIRTUAL_POINTER_XML)
    set(vp_dir ${PROJECT_BINARY_DIR}/generated/wlr)
    set(vp_header ${vp_dir}/wlr-virtual-pointer-unstable-v1-client-protocol.h)
    set(vp_code ${vp_dir}/wlr-virtual-pointer-unstable-v1-protocol.c)
    add_custom_command(OUTPUT ${vp_header} ${vp_code}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${vp_dir}
      COMMAND ${WAYLAND_SCANNER} client-header ${WLR_VIRTUAL_POINTER_XML} ${vp_header}
      COMMAND ${WAYLAND_SCANNER} private-code ${WLR_VIRTUAL_POINTER_XML} ${vp_code}
      DEPENDS ${WLR_VIRTUAL_POINTER_XML}
      VERBATIM)
    add_executable(vimora_virtual_pointer ${PROJECT_SOURCE_DIR}/tests/desktops/virtual_pointer.cpp
                                          ${vp_header} ${vp_code})
    target_include_directories(vimora_virtual_pointer PRIVATE ${vp_dir})
    target_link_libraries(vimora_virtual_pointer PRIVATE PkgConfig::WAYLAND_CLIENT)
    target_compile_definitions(ui_frame_desktop_test PRIVATE
      VIMORA_VIRTUAL_POINTER="$<TARGET_FILE:vimora_virtual_pointer>")
    add_dependencies(ui_frame_desktop_test vimora_virtual_pointer)
  endif()
  # The session script runs itself again as uid 65534: a copy in the build folder, which
  # that user can reach wherever the checkout is.
  configure_file(${PROJECT_SOURCE_DIR}/tests/desktops/wm_placement_session.sh
                 ${PROJECT_BINARY_DIR}/desktops/wm_placement_session.sh COPYONLY)
  foreach(wm mutter sway)
    add_test(NAME ui_frame_${wm}_test
      COMMAND ${PROJECT_BINARY_DIR}/desktops/wm_placement_session.sh ${wm}
              $<TARGET_FILE:ui_frame_desktop_test>)
    set_tests_properties(ui_frame_${wm}_test PROPERTIES
      LABELS "desktop"
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;VIMORA_SESSION_SECONDS=280")
  endforeach()
endif()

vimora_add_test(about_box_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/about_box_test.cpp
  LIBS vimora_ui Qt6::Test
  GUI
  LABELS widgets)

vimora_add_test(options_menu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_menu_test.cpp
  LIBS vimora_ui Qt6::Test
  GUI
  LABELS widgets)

vimora_add_test(ui_capture_workflow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_workflow_test.cpp
  LIBS vimora_ui)

# The start/stop key on the test's X server, driven with xdotool, and vimora --toggle of
# the real program.
vimora_add_test(ui_start_stop_key_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_stop_key_test.cpp
  LIBS vimora_ui PkgConfig::XCB
  GUI)
if(TARGET ui_start_stop_key_test)
  add_dependencies(ui_start_stop_key_test vimora)
  target_compile_definitions(ui_start_stop_key_test PRIVATE VIMORA_BINARY="$<TARGET_FILE:vimora>")
endif()

# Every text of the sources has its English in translations/vimora_en.ts, none is left
# unfinished and none is there whose text is gone: lupdate is run into a copy of it.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
add_test(NAME ui_translations_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/translations_check.py
          $<TARGET_FILE:Qt6::lupdate> ${PROJECT_SOURCE_DIR}
          ${PROJECT_SOURCE_DIR}/translations/vimora_en.ts)
set_tests_properties(ui_translations_test PROPERTIES TIMEOUT 300)

# The interface's language; the test runs itself once per user environment.
vimora_add_test(ui_language_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_language_test.cpp
  LIBS vimora_ui GIF::GIF
  GUI)
if(TARGET ui_language_test)
  target_include_directories(ui_language_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../preview)
  target_compile_definitions(ui_language_test PRIVATE VIMORA_RES_DIR="${PROJECT_SOURCE_DIR}/res")
endif()
