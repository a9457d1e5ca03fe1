vimora_add_test(ui_capture_dlg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_dlg_test.cpp
  LIBS vimora_ui
  GUI)

vimora_add_test(ui_frame_geometry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_geometry_test.cpp
  LIBS vimora_ui
  GUI)
if(TARGET ui_frame_geometry_test)
  target_compile_definitions(ui_frame_geometry_test PRIVATE
    VIMORA_SCREENSHOT_DIR="${PROJECT_SOURCE_DIR}/docs/screenshots")
endif()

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

vimora_add_test(ui_work_dir_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/work_dir_test.cpp
  LIBS vimora_ui)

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
