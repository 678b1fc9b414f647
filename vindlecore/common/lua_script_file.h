// The Lua server scripts the engine reads from the scripts folder: which
// names it takes and how one is read.
#pragma once

#include <stddef.h>

#include <string>

namespace vc::lua {
inline constexpr size_t kMaxScript = 1u << 20;
// True for a name the engine reads: bare, ending in ".lua".
bool acceptable_name(const char* name);
// Reads a script once, off the loop (at start or reload): a bare name inside
// scripts_dir, no symbolic link followed, at most kMaxScript bytes. False with
// the reason in *why.
bool read_script(const char* scripts_dir, const char* name, std::string& out, const char** why);
}  // namespace vc::lua
