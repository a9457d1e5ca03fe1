# The platform's file calls against real files, links, FIFOs and sockets.
vimora_add_test(platform_files_test
  SOURCES platform/files_test.cpp
  LIBS vimora_files)
