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

#include <string>

#include "common/lua_script_file.h"
#include "stream/stream.h"

extern "C" {
// script_text (script_len bytes) is the script as the engine read it at start
// or reload (see vc::lua::read_script); script_name names it in messages.
// Null when there is no text or it fails to load or run; inner then stays
// with the caller.
vc_stream_t* vc_lua_new(vc_stream_t* inner, const char* script_name, const char* script_text, size_t script_len);
}

namespace vc::lua {
inline constexpr long kInstructionBudget = 1000000;
inline constexpr size_t kMemoryCap = 8u << 20;
}  // namespace vc::lua
