# The source checks of make test's first stage (scripts/check-format.sh and
# scripts/check-layers.sh), on small trees with known faults. Plain builds only: they run
# none of our code, so a sanitizer finds nothing in them.
if(NOT VIMORA_SANITIZE)
  add_test(NAME source_checks_test
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/source_checks_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(source_checks_test PROPERTIES TIMEOUT 120)
endif()
