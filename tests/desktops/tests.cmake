# The program on a real headless sway desktop, recorded through the real screen-cast
# portal (xdg-desktop-portal with xdg-desktop-portal-wlr) and PipeWire. Plain builds only:
# the sessions' own processes dominate the run, and the program is tested as shipped.
if(NOT VIMORA_SANITIZE AND VIMORA_WITH_PORTAL)
  # Puts a known picture on an X screen, for the tests to record.
  add_executable(vimora_scene_window ${CMAKE_CURRENT_LIST_DIR}/scene_window.cpp)
  target_link_libraries(vimora_scene_window PRIVATE PkgConfig::XCB)

  # Debian's backend casts only where a GPU renders; this one is built from Debian's source
  # with shared-memory casting allowed, once, and kept in the build folder.
  set(portal_wlr_dir ${PROJECT_BINARY_DIR}/desktops/portal-wlr)
  add_test(NAME desktops_portal_wlr_build
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-portal-wlr.sh ${portal_wlr_dir})
  set_tests_properties(desktops_portal_wlr_build PROPERTIES
    LABELS desktop TIMEOUT 900 FIXTURES_SETUP portal_wlr)

  set(sway_test /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/sway_test.py
      --backend ${portal_wlr_dir}/bin/xdg-desktop-portal-wlr
      --scene $<TARGET_FILE:vimora_scene_window>)
  add_test(NAME desktops_sway_cli
           COMMAND ${sway_test} cli --vimora-gif $<TARGET_FILE:vimora-gif>)
  add_test(NAME desktops_sway_cli_token
           COMMAND ${sway_test} token --vimora-gif $<TARGET_FILE:vimora-gif>)
  set(sway_tests desktops_sway_cli desktops_sway_cli_token)
  if(TARGET vimora)
    add_test(NAME desktops_sway_vimora COMMAND ${sway_test} vimora --vimora $<TARGET_FILE:vimora>)
    list(APPEND sway_tests desktops_sway_vimora)
  endif()
  set_tests_properties(${sway_tests} PROPERTIES
    LABELS desktop TIMEOUT 300 FIXTURES_REQUIRED portal_wlr)
endif()
