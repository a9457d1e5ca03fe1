# The frame store's codec and its cost per frame on three kinds of recording. LZ4 is
# measured beside zstd when its headers are there, to keep the choice of codec checkable.
add_executable(vimora_bench_frame_store ${CMAKE_CURRENT_LIST_DIR}/frame_store_bench.cpp)
target_link_libraries(vimora_bench_frame_store PRIVATE vimora_engine benchmark::benchmark)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
target_link_libraries(vimora_bench_frame_store PRIVATE PkgConfig::ZSTD)
pkg_check_modules(LZ4 IMPORTED_TARGET liblz4)
if(LZ4_FOUND)
  target_link_libraries(vimora_bench_frame_store PRIVATE PkgConfig::LZ4)
  target_compile_definitions(vimora_bench_frame_store PRIVATE VIMORA_BENCH_LZ4)
endif()
