# The Windows build (mingw-w64 cross build, see scripts/windows-build.sh): the libraries
# without POSIX-only parts, the GDI screen source, the engine's frame store and working
# folder with their Windows variants, vimora-gif (GIFs from PNG frames), the desktop
# program's windows and the Windows check programs.

if(NOT WIN32)
  message(FATAL_ERROR "cmake/windows/windows.cmake is for Windows builds")
endif()

# libgd installs no CMake package and pkg-config would read the build machine's files:
# found by name in the prefixes the toolchain file roots the search at. The same
# imported names as on Linux keep the libraries' CMake files unchanged.
find_path(VIMORA_GD_INCLUDE_DIR gd.h REQUIRED)
find_library(VIMORA_GD_LIBRARY NAMES gd.dll libgd.dll.a gd REQUIRED)
add_library(PkgConfig::GD UNKNOWN IMPORTED)
set_target_properties(PkgConfig::GD PROPERTIES IMPORTED_LOCATION "${VIMORA_GD_LIBRARY}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${VIMORA_GD_INCLUDE_DIR}")
find_path(VIMORA_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(VIMORA_ZSTD_LIBRARY NAMES zstd.dll libzstd.dll.a zstd REQUIRED)
add_library(PkgConfig::ZSTD UNKNOWN IMPORTED)
set_target_properties(PkgConfig::ZSTD PROPERTIES IMPORTED_LOCATION "${VIMORA_ZSTD_LIBRARY}"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${VIMORA_ZSTD_INCLUDE_DIR}")

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

configure_file(src/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)

set(VIMORA_POSIX_COMPAT "${CMAKE_CURRENT_LIST_DIR}/posix_compat.h")
# Declares per-monitor DPI awareness, so that GDI hands out physical pixels on every
# monitor rather than the scaled picture Windows gives programs that do not declare it.
set(VIMORA_WINDOWS_MANIFEST_RC "${PROJECT_SOURCE_DIR}/res/windows/vimora.rc")

add_subdirectory(src/platform)
add_subdirectory(src/imaging)
target_compile_options(vimora_imaging PRIVATE -include ${VIMORA_POSIX_COMPAT})
add_subdirectory(src/capture)
add_subdirectory(src/settings)
target_compile_options(vimora_settings PRIVATE -include ${VIMORA_POSIX_COMPAT})

add_subdirectory(src/engine)
target_compile_options(vimora_engine PRIVATE -include ${VIMORA_POSIX_COMPAT})
add_subdirectory(src/cli)
target_compile_options(vimora-gif PRIVATE -include ${VIMORA_POSIX_COMPAT})

add_subdirectory(src/widgets)
add_subdirectory(src/preview)
add_subdirectory(src/ui)
target_compile_options(vimora_ui PRIVATE -include ${VIMORA_POSIX_COMPAT})
add_subdirectory(src/app)
target_compile_options(vimora PRIVATE -include ${VIMORA_POSIX_COMPAT})

add_subdirectory(tests/windows)
