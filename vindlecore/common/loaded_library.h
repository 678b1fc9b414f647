// A system library opened on first need instead of linked. For a library
// that one feature alone uses: linked, it is mapped, relocated and
// initialised at start in every process with the engine, feature in use or
// not. Its callers keep calling the library's own function names; those are
// forwarders, one row each in a table the compiler checks against the
// library's header (transport/quic/gnutls_library.cc, protocol/ssh_library.cc).
// Hidden where the header allows, inside the engine library that holds
// them, so that the library, once loaded, calls its own functions directly.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace vc {

// Opens `file` (a soname) for the rest of the process: objects it hands out
// may live until exit. nullptr, with "<what> (<file>) cannot be loaded:
// <reason>" in `error`, when it is not there.
inline void* open_loaded_library(const char* file, const char* what, std::string& error) {
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    error = std::string(what) + " (" + file + ") cannot be loaded: " + (reason != nullptr ? reason : "unknown reason");
  }
  return handle;
}

// The address of `name` in the opened library as the function pointer it is
// (ISO C++ casts no object pointer to a function pointer); nullptr when it
// lacks it.
template <typename Pointer>
Pointer loaded_library_symbol(void* handle, const char* name) {
  void* symbol = ::dlsym(handle, name);
  Pointer pointer = nullptr;
  static_assert(sizeof pointer == sizeof symbol);
  std::memcpy(&pointer, &symbol, sizeof pointer);
  return pointer;
}

}  // namespace vc
