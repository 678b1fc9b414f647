// Script hooks: intercepted messages that match a script rule wait (parked
// in their relay) while the host runs the script; the host posts the result
// from its own thread. A result for an engine's relay goes to that engine's
// loop as a task that resumes the message; relays made without an engine
// take theirs from a list when polled. Results for requests nobody waits for
// are dropped; results nobody takes expire.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "mitm/http_relay.h"
#include "route/config.h"

namespace vc::mitm {

// The script sink of relays made without an engine (tests, fuzzers).
void set_script_sink(vc_script_cb cb, void* ud);

// Hands a message to the state's script sink; the request id, or 0 when no
// sink is set.
uint64_t script_request(InterceptState& state, const vc_script_rule_t& rule, int kind, std::string_view url,
                        std::string_view method, std::string_view headers_json, const uint8_t* body, size_t body_len);
// The posted result for `id`, removed from the list; false when none is there.
bool take_script_result(uint64_t id, ScriptResult& out);
// Forgets `id`: a pending request nobody waits for any more, and its result.
void discard_script(uint64_t id);

// The JSON text of a script request.
std::string script_request_json(uint64_t id, const vc_script_rule_t& rule, int kind, std::string_view url,
                                std::string_view method, std::string_view headers_json);

// Relays of a state with a parked message, in the order they parked.
void park_relay(InterceptState& state, HttpRelay* relay);
void unpark_relay(InterceptState& state, HttpRelay* relay);
size_t parked_relays(const InterceptState& state = detached_state());

// How long a posted result waits to be taken.
inline constexpr uint64_t kResultLifetimeMs = 60000;

}  // namespace vc::mitm
