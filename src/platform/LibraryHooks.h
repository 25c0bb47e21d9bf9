#pragma once

// A few of StormLib's own functions are replaced by the program's, which
// check what StormLib is about to do and then call StormLib's own. How a
// call reaches the replacement differs:
// - on Linux, StormLib is a shared library: the program's definition of the
//   function wins, and StormLib's own is found with dlsym(RTLD_NEXT);
// - on Windows, StormLib is linked statically: the linker's --wrap=NAME
//   (the stdcall name, NAME@bytes, on 32-bit) sends every call to
//   __wrap_NAME, and __real_NAME is StormLib's own.
// Define a replacement as
//   TOVRANE_ORIGINAL_OF(int, SCompDecompress, (void*, int*, void*, int))
//   extern "C" int WINAPI TOVRANE_REPLACEMENT(SCompDecompress)(...) { ... }
// and reach StormLib's own through TOVRANE_ORIGINAL(SCompDecompress). A
// function of the C calling convention (StormLib's stream functions) is
// declared with TOVRANE_PLAIN_ORIGINAL_OF and defined without WINAPI.

#ifdef _WIN32

#define TOVRANE_REPLACEMENT(name) __wrap_##name
#define TOVRANE_ORIGINAL_OF(result, name, parameters) extern "C" result WINAPI __real_##name parameters;
#define TOVRANE_PLAIN_ORIGINAL_OF(result, name, parameters) extern "C" result __real_##name parameters;
#define TOVRANE_ORIGINAL(name) (&__real_##name)

#else

#include <dlfcn.h>

#define TOVRANE_REPLACEMENT(name) name
#define TOVRANE_ORIGINAL_OF(result, name, parameters)
#define TOVRANE_PLAIN_ORIGINAL_OF(result, name, parameters)
#define TOVRANE_ORIGINAL(name) reinterpret_cast<decltype(&name)>(::dlsym(RTLD_NEXT, #name))

#endif
