// The interception session: a stream layer that stands in for a flow's
// outbound stream. Toward the client it is the HTTPS server with the host's
// leaf certificate (memory buffers carry the client's TLS records); toward
// the origin it is a TLS client over the outbound stream it owns; between
// them the HTTP relay moves plaintext. The flow writes the client's bytes into
// it and reads from it the bytes for the client, as with any outbound stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "stream/stream.h"
#include "vindlecore/vindlecore.h"

extern "C" {
// A session over `outbound` (taken only on success) for host:port, of
// `engine`; null without an engine, a root, a leaf, an outbound stream or a
// host (the caller then relays over the outbound stream untouched).
vc_stream_t* vc_mitm_new(vc_engine_t* engine, vc_stream_t* outbound, const char* host, uint16_t port);
// The engine's live sessions, bytes held by message buffers, messages relayed
// unchanged because they did not fit the limits (all 0 for no engine).
void vc_mitm_stats(vc_engine_t* engine, size_t* sessions, size_t* held, uint64_t* declined);
// The engine's largest message held whole and largest total; 0 restores a default.
void vc_mitm_set_budget(vc_engine_t* engine, int64_t message_cap, int64_t capture_budget);
}

namespace vc::mitm {

class InterceptState;
class MessageScript;
struct ScriptResult;

// What a host that drives sessions itself (the diagnostics server) sets
// besides its interception state.
struct SessionOptions {
  // PEM bundle the origin's certificate is verified against (null or empty:
  // SSL_CERT_FILE when set, else the system bundle).
  const char* trust_file = nullptr;
  // Runs on every message (not owned; null: the state's script rules).
  MessageScript* script = nullptr;
};

// A session over `outbound` (taken only on success) for host:port, counted
// in and reporting to `state` (rules, limits, captured exchanges); null as
// vc_mitm_new.
vc_stream_t* new_session(InterceptState& state, vc_stream_t* outbound, const char* host, uint16_t port,
                         const SessionOptions& options = {});
// Why a session's handshakes failed: the side, and the TLS library's reason
// (the certificate check's result when the origin's certificate was refused).
struct SetupFailure {
  enum Side { kNone, kClient, kOrigin };
  Side side = kNone;
  std::string reason;
};
// For a session (made by new_session or vc_mitm_new); kNone otherwise, and
// while its handshakes have not failed.
SetupFailure setup_failure(vc_stream_t* session);

// Hands `session` (made by new_session or vc_mitm_new) the result of its
// message script for the message it holds (a response when `response`) and
// moves what can move now; false when no message waits for one.
bool resume_message(vc_stream_t* session, bool response, const ScriptResult& result);

// Whether a new TCP flow to host:port is to be intercepted: the engine's
// intercept callback asks for it, a root is installed and the host's clients
// have not refused our certificate before.
bool wants_interception(vc_engine_t* engine, const char* host, uint16_t port);

// Wraps `stream` in a session when wants_interception says so; the stream
// itself otherwise (also when the session cannot be made).
vc_stream_t* intercept_if_wanted(vc_engine_t* engine, vc_stream_t* stream, const char* host, uint16_t port,
                                 bool& intercepted);


// Pending client-bound bytes above which the session stops reading the origin.
inline constexpr size_t kClientOutHigh = 262144;

}  // namespace vc::mitm
