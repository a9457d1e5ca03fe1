include(${CMAKE_CURRENT_LIST_DIR}/engine.cmake)
# The frame store on disk and the working folders: real files, a real tmpfs where the
# tests may mount one, real processes.
vimora_add_test(frame_store_test
  SOURCES engine/frame_store_test.cpp
  LIBS vimora_engine
  TSAN)
vimora_add_test(work_folder_test
  SOURCES engine/work_folder_test.cpp
  LIBS vimora_engine)
