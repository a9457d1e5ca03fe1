# The platform's file calls against real files, links, FIFOs and sockets.
vimora_add_test(platform_files_test
  SOURCES platform/files_test.cpp
  LIBS vimora_files)

# The CPUs a process may use: the quota's arithmetic, and a real child under taskset.
add_executable(cpu_count_probe platform/cpu_count_probe.cpp)
target_link_libraries(cpu_count_probe PRIVATE vimora_files)
vimora_add_test(platform_cpu_count_test
  SOURCES platform/cpu_count_test.cpp
  LIBS vimora_files)
if(TARGET platform_cpu_count_test)
  target_compile_definitions(platform_cpu_count_test PRIVATE
    CPU_COUNT_PROBE="$<TARGET_FILE:cpu_count_probe>")
  add_dependencies(platform_cpu_count_test cpu_count_probe)
endif()
