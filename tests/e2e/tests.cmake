# The whole program as a person uses it, on a private X server with and without a window
# manager. Skipped in sanitizer builds: it measures the program as shipped.
if(NOT VIMORA_SANITIZE)
  foreach(wm openbox none)
    add_test(NAME e2e_${wm}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
                     --vimora $<TARGET_FILE:vimora> --wm ${wm}
                     --artifacts ${PROJECT_BINARY_DIR}/e2e-artifacts/${wm})
    set_tests_properties(e2e_${wm} PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)
  endforeach()
endif()
