# The GIF writer and the PNG reader, checked by decoding with giflib. No display needed.
find_package(ZLIB REQUIRED)
vimora_add_test(make_gif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/make_gif_test.cpp
  LIBS vimora_imaging GIF::GIF ZLIB::ZLIB TSAN)
# The PNG reader's two ways of inflating pixel data, against each other on every kind.
vimora_add_test(png_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_reader_test.cpp
  LIBS vimora_imaging ZLIB::ZLIB)
# The writer's bytes for fixed clips, against files it wrote when every frame was in memory.
vimora_add_test(gif_reference_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_reference_test.cpp
  LIBS vimora_imaging GIF::GIF
  TSAN)
