# Imaging kernel: frame layout, resampling, palette and colour mapping. No display needed.
vimora_add_test(frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp
  LIBS vimora_imaging)
vimora_add_test(resample_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resample_test.cpp
  LIBS vimora_imaging)
vimora_add_test(color_mapper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_mapper_test.cpp
  LIBS vimora_imaging TSAN)
vimora_add_test(octree_quantizer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/octree_quantizer_test.cpp
  LIBS vimora_imaging)
