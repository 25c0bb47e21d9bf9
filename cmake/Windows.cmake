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
# under their 32-bit stdcall names.
set(TOVRANE_STORM_HOOKS SCompDecompress@16 SCompDecompress2@16 BZ2_bzDecompress@4)
list(APPEND STORM_INCLUDE_DIR ${stormlib_SOURCE_DIR}/src/bzip2)

add_link_options(-static)
add_subdirectory(src/platform)
add_subdirectory(src/archive)
foreach(hook IN LISTS TOVRANE_STORM_HOOKS)
  target_link_options(archive INTERFACE -Wl,--wrap=${hook})
endforeach()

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
