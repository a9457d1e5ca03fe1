# PNG decoding with each decoder Debian packages beside the frame reader, and inflate alone
# with each inflater. Built when all of them are installed (libspng-dev libstb-dev
# liblodepng-dev libisal-dev libdeflate-dev); they are this comparison's, not the program's.
pkg_check_modules(BENCH_SPNG IMPORTED_TARGET spng)
pkg_check_modules(BENCH_STB IMPORTED_TARGET stb)
pkg_check_modules(BENCH_ISAL IMPORTED_TARGET libisal)
pkg_check_modules(BENCH_LIBDEFLATE IMPORTED_TARGET libdeflate)
find_library(BENCH_LODEPNG lodepng)
find_path(BENCH_LODEPNG_INCLUDE lodepng.h)
find_package(PNG)
find_package(ZLIB)
if(BENCH_SPNG_FOUND AND BENCH_STB_FOUND AND BENCH_ISAL_FOUND AND BENCH_LIBDEFLATE_FOUND
   AND BENCH_LODEPNG AND BENCH_LODEPNG_INCLUDE AND PNG_FOUND AND ZLIB_FOUND)
  add_executable(vimora_bench_png_decode ${CMAKE_CURRENT_LIST_DIR}/png_decode_bench.cpp)
  target_include_directories(vimora_bench_png_decode PRIVATE ${BENCH_LODEPNG_INCLUDE})
  target_link_libraries(vimora_bench_png_decode PRIVATE vimora_imaging PNG::PNG ZLIB::ZLIB
    PkgConfig::BENCH_SPNG PkgConfig::BENCH_STB PkgConfig::BENCH_ISAL PkgConfig::BENCH_LIBDEFLATE
    ${BENCH_LODEPNG})
else()
  message(STATUS "vimora_bench_png_decode not built: it needs libspng-dev libstb-dev "
                 "liblodepng-dev libisal-dev libdeflate-dev")
endif()
