vimora_add_test(app_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS vimora_settings)

# The desktop program itself on a private X server, with something other than a file in
# the settings file's place.
if(TARGET vimora AND TARGET PkgConfig::XCB)
  vimora_add_test(app_settings_program_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_program_test.cpp
    LIBS Qt6::Core PkgConfig::XCB
    X11)
  if(TARGET app_settings_program_test)
    add_dependencies(app_settings_program_test vimora)
    target_compile_definitions(app_settings_program_test PRIVATE VIMORA_BINARY="$<TARGET_FILE:vimora>")
  endif()
endif()
