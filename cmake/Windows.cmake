# The Windows programs, cross-built on Debian (cmake/mingw-i686.cmake).
# StormLib and libjpeg-turbo come from their pinned upstream commits; where
# there is no network, scripts/windows.sh points FETCHCONTENT_SOURCE_DIR_*
# at the same snapshots unpacked from ../shared/third-party. Everything is
# linked statically: the programs need nothing beside them but the
# system's own DLLs.
include(FetchContent)
FetchContent_Declare(stormlib
  GIT_REPOSITORY https://github.com/ladislav-zezula/StormLib.git
  GIT_TAG bd203c036bf6a8a900fb9557f9dfa95b6eb1f46b) # v9.22
FetchContent_GetProperties(stormlib)
if(NOT stormlib_POPULATED)
  FetchContent_Populate(stormlib)
  # Its test program is built only when asked for.
  add_subdirectory(${stormlib_SOURCE_DIR} ${stormlib_BINARY_DIR} EXCLUDE_FROM_ALL)
endif()
target_compile_options(storm PRIVATE -w)
include(${CMAKE_CURRENT_LIST_DIR}/windows/StormLibPlainIo.cmake)

# libjpeg-turbo is built apart, with its own CMake project (it is not made
# to be a subproject), static, without SIMD: a banner decodes in no time.
FetchContent_Declare(libjpeg_turbo
  GIT_REPOSITORY https://github.com/libjpeg-turbo/libjpeg-turbo.git
  GIT_TAG 3b19db4e6e7493a748369974819b4c5fa84c7614) # 2.1.5
FetchContent_GetProperties(libjpeg_turbo)
if(NOT libjpeg_turbo_POPULATED)
  FetchContent_Populate(libjpeg_turbo)
endif()
include(ExternalProject)
get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
set(jpeg_prefix ${CMAKE_BINARY_DIR}/libjpeg-turbo)
# Only the library is built, and taken from where it is built: its headers
# are the source's and the configured ones beside the library.
ExternalProject_Add(libjpeg_turbo_build
  SOURCE_DIR ${libjpeg_turbo_SOURCE_DIR}
  BINARY_DIR ${jpeg_prefix}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${jpeg_prefix}/none
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${jpeg_prefix}/libjpeg.a
  LOG_CONFIGURE ON LOG_BUILD ON)
add_library(JPEG::JPEG STATIC IMPORTED)
set_target_properties(JPEG::JPEG PROPERTIES IMPORTED_LOCATION ${jpeg_prefix}/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES "${libjpeg_turbo_SOURCE_DIR};${jpeg_prefix}")
add_dependencies(JPEG::JPEG libjpeg_turbo_build)

# StormLib compiles its own zlib and libtomcrypt into itself on Windows: the
# program's zlib and MD5 calls go to those copies, so that there is one of
# each in the program.
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stormlib_SOURCE_DIR}/src/zlib)
set(STORM_LIBRARY storm)
set(STORM_INCLUDE_DIR ${stormlib_SOURCE_DIR}/src ${stormlib_SOURCE_DIR}/src/libtomcrypt/src/headers)
set(TOMCRYPT_LIBRARY "")
find_package(Threads REQUIRED)
# StormLib's calls that the archive layer checks first (LibraryHooks.h),
# under their 32-bit stdcall names (the FileStream ones are plain C functions).
set(TOVRANE_STORM_HOOKS SCompDecompress@16 SCompDecompress2@16 BZ2_bzDecompress@4 FileStream_Read FileStream_Replace)
list(APPEND STORM_INCLUDE_DIR ${stormlib_SOURCE_DIR}/src/bzip2)

add_link_options(-static)
add_subdirectory(src/platform)
add_subdirectory(src/formats)
add_subdirectory(src/archive)
foreach(hook IN LISTS TOVRANE_STORM_HOOKS)
  target_link_options(archive INTERFACE -Wl,--wrap=${hook})
endforeach()
add_subdirectory(src/core)
add_subdirectory(src/cli)

# Qt Test does not exist for MinGW: the Windows tests use doctest (Debian's
# doctest-dev, header only) and run under wine (the toolchain's emulator).
enable_testing()
# Its header is copied apart, as the host's include folder must stay out of
# a cross build.
find_path(DOCTEST_INCLUDE_DIR doctest/doctest.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${DOCTEST_INCLUDE_DIR}/doctest DESTINATION ${CMAKE_BINARY_DIR}/doctest-include)
enable_language(RC)
set(TOVRANE_WINDOWS_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/program.rc)
add_executable(test_engine tests/windows/test_engine.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_include_directories(test_engine PRIVATE ${CMAKE_BINARY_DIR}/doctest-include)
target_link_libraries(test_engine PRIVATE archive platform)
add_test(NAME test_engine COMMAND test_engine)
target_sources(mpqtovrane-pack PRIVATE ${TOVRANE_WINDOWS_RESOURCES})
add_subdirectory(src/win32)

# The patch run, undo and the command line, driven as players and authors
# drive them; patch_runner is the run the tests kill, StormLib writes and
# reads the targets itself as an independent party. All of them live
# beside mpqtovrane-pack.exe, which the tests start.
add_executable(patch_runner tests/support/patch_runner.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_link_libraries(patch_runner PRIVATE core)
add_executable(test_patch tests/windows/test_patch.cpp tests/support/TableEdits.cpp tests/support/ProtectedLayouts.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_include_directories(test_patch PRIVATE ${CMAKE_BINARY_DIR}/doctest-include ${STORM_INCLUDE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_patch PRIVATE core storm shell32)
set_target_properties(patch_runner test_patch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(test_patch patch_runner mpqtovrane-pack)
add_test(NAME test_patch COMMAND test_patch)

# The window's text label against the text check, in the window's own font.
add_executable(test_text_lines tests/windows/test_text_lines.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_include_directories(test_text_lines PRIVATE ${CMAKE_BINARY_DIR}/doctest-include ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_text_lines PRIVATE win32_controls)
add_test(NAME test_text_lines COMMAND test_text_lines)

# What the window e2e starts beside the window: a game that holds its archive.
add_executable(hold_file tests/windows/hold_file.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_link_options(hold_file PRIVATE -municode)
set_target_properties(hold_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The windows' decisions without a toolkit: the same file as on Linux.
add_executable(test_window_logic tests/logic/test_window_logic.cpp ${TOVRANE_WINDOWS_RESOURCES})
target_include_directories(test_window_logic PRIVATE ${CMAKE_BINARY_DIR}/doctest-include)
target_link_libraries(test_window_logic PRIVATE core)
add_test(NAME test_window_logic COMMAND test_window_logic)
