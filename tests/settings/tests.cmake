vimora_add_test(app_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS vimora_settings)

# The desktop program itself on a private X server, with something other than a file in
# the settings file's place.
if(TARGET vimora AND TARGET PkgConfig::XCB)
  vimora_add_test(app_settings_program_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_program_test.cpp
    LIBS vimora_desktop_testrun
    X11)
endif()
