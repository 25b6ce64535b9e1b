// SysclibForKernel: the kernel's own string formatting and memory fill.
//
// Declared apart from the other services because their names are those of
// the host C library: host code that includes the C library never includes
// this header, and the desktop build of the plugin binds these names to the
// simulated console's versions (see cmake/PluginSources.cmake).
#pragma once

#include <cstddef>

extern "C" {

// The kernel's formatter knows %s and %d-style integer
// conversions (no floating point) and writes without a bound.
int sprintf(char* buffer, const char* format, ...);
void* memset(void* destination, int value, std::size_t size);

}  // extern "C"
