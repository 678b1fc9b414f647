// A flow shaped by a user's Lua script. Each flow runs the script in its own
// sandboxed state: only the base, string, table, math and utf8 libraries;
// no dofile, loadfile or require; load takes text chunks only; every hook
// call (and the script's first run) has an instruction budget, and the state
// a memory cap. The script sends through backend.write(bytes), which queues
// on the layer's output queue (the layer's write answers 0 while the queue is
// over its mark, so nothing a script sends is dropped). Hooks, all optional
// globals taking the context first:
//   wa_lua_on_handshake_cb(ctx)        once, after the script ran
//   wa_lua_on_write_cb(ctx, bytes)     per write; without it bytes pass as they are
//   wa_lua_on_read_cb(ctx, bytes)      per read with data; observes only
//   wa_lua_on_close_cb(ctx)            at close
// An error or an exhausted budget in the handshake or write hook fails the
// flow; errors in the read and close hooks are logged only.
#pragma once

#include <stddef.h>

#include "stream/stream.h"

extern "C" {
// The script is a bare file name ending in ".lua" inside scripts_dir (no
// "/", no "..", no symbolic link). Null when it is refused or fails to load
// or run; inner then stays with the caller.
vc_stream_t* vc_lua_new(vc_stream_t* inner, const char* scripts_dir, const char* script_name);
}

namespace vc::lua {
inline constexpr long kInstructionBudget = 1000000;
inline constexpr size_t kMemoryCap = 8u << 20;
// True for a name the layer opens: bare, ending in ".lua".
bool acceptable_name(const char* name);
}  // namespace vc::lua
