# The make-GIF stages on a recording of synthetic video: scale, palette, mapping, whole.
add_executable(vimora_bench_gif ${CMAKE_CURRENT_LIST_DIR}/make_gif_bench.cpp)
target_link_libraries(vimora_bench_gif PRIVATE vimora_imaging benchmark::benchmark)
# make GIF of a full-HD recording: every frame in memory against the store on disk.
add_executable(vimora_bench_long_gif ${CMAKE_CURRENT_LIST_DIR}/long_gif_bench.cpp)
target_link_libraries(vimora_bench_long_gif PRIVATE vimora_engine benchmark::benchmark)
