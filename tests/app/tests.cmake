# The program itself, started without a display.
vimora_add_test(app_no_display_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_display_test.cpp
  LIBS vimora_desktop_testrun)

# The program itself on a private X server, stopped by signals.
vimora_add_test(app_stop_signal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_signal_test.cpp
  LIBS vimora_desktop_testrun
  X11)
if(TARGET app_stop_signal_test)
  # A GIF made slowly on purpose, with the faults library of the command-line tests.
  add_dependencies(app_stop_signal_test vimora_test_faults)
  target_compile_definitions(app_stop_signal_test PRIVATE
    VIMORA_TEST_FAULTS_LIB="$<TARGET_FILE:vimora_test_faults>")
endif()

# The program itself on a private X server, started and stopped by vimora --toggle and by
# the start/stop key.
vimora_add_test(app_start_stop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_stop_test.cpp
  LIBS vimora_desktop_testrun
  X11)

# The program itself on an X server of the test's own that ends under it.
vimora_add_test(app_display_lost_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_lost_test.cpp
  LIBS vimora_desktop_testrun vimora_testsupport)

# The program itself in each user's language, its toolbar read back from the screen.
vimora_add_test(app_language_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_program_test.cpp
  LIBS vimora_desktop_testrun Qt6::Gui
  X11)
if(TARGET app_language_test)
  target_compile_definitions(app_language_test PRIVATE VIMORA_RES_DIR="${PROJECT_SOURCE_DIR}/res")
endif()
