# StormLib reads and writes its archive through an OVERLAPPED that carries
# the offset. On a handle opened for plain I/O that asks for a completion
# packet on every call, and wine answers each with a round trip to its
# server: measured, most of a patch run's time under wine went there. The
# storm target is built from a copy of FileStream.cpp that moves the file
# pointer first and reads or writes without an OVERLAPPED, as StormLib did
# before. Each archive's stream is used under its archive's lock alone, so
# no other thread moves that pointer in between. Nothing else changes, and
# the build stops if the source does not read as expected.
set(stream_source ${stormlib_SOURCE_DIR}/src/FileStream.cpp)
set(stream_copy ${CMAKE_BINARY_DIR}/stormlib-plain-io/FileStream.cpp)
file(READ ${stream_source} stream_text)
# The release's files end their lines in CR LF, a git checkout may not.
string(REPLACE "\r\n" "\n" changed "${stream_text}")
foreach(call Read Write)
  string(TOLOWER ${call} lower)
  set(was "            OVERLAPPED Overlapped;

            Overlapped.OffsetHigh = (DWORD)(ByteOffset >> 32);
            Overlapped.Offset = (DWORD)ByteOffset;
            Overlapped.hEvent = NULL;
            if(!${call}File(pStream->Base.File.hFile, pvBuffer, dwBytesTo${call}, &@done@, &Overlapped))
                return false;")
  set(now "            LARGE_INTEGER Position;

            Position.QuadPart = (LONGLONG)ByteOffset;
            if(!SetFilePointerEx(pStream->Base.File.hFile, Position, NULL, FILE_BEGIN))
                return false;
            if(!${call}File(pStream->Base.File.hFile, pvBuffer, dwBytesTo${call}, &@done@, NULL))
                return false;")
  if(call STREQUAL Read)
    set(done dwBytesRead)
  else()
    set(done dwBytesWritten)
  endif()
  string(REPLACE "@done@" "${done}" was "${was}")
  string(REPLACE "@done@" "${done}" now "${now}")
  string(FIND "${changed}" "${was}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "StormLib's FileStream.cpp no longer holds the ${lower} this build changes")
  endif()
  string(REPLACE "${was}" "${now}" changed "${changed}")
endforeach()
# Written only when it differs, so that a new configure rebuilds nothing.
set(written "")
if(EXISTS ${stream_copy})
  file(READ ${stream_copy} written)
endif()
if(NOT written STREQUAL changed)
  file(WRITE ${stream_copy} "${changed}")
endif()
get_target_property(storm_sources storm SOURCES)
list(TRANSFORM storm_sources REPLACE "^(.*/)?src/FileStream\\.cpp$" ${stream_copy})
list(FIND storm_sources ${stream_copy} replaced)
if(replaced EQUAL -1)
  message(FATAL_ERROR "StormLib's target no longer builds src/FileStream.cpp")
endif()
set_property(TARGET storm PROPERTY SOURCES ${storm_sources})
# The copy includes its neighbours by their names.
target_include_directories(storm PRIVATE ${stormlib_SOURCE_DIR}/src)
