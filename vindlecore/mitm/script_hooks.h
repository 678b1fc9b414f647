// Script hooks: intercepted messages that match a script rule wait (parked
// in their relay) while the host runs the script; the host posts the result
// from its own thread. A result for an engine's relay goes to that engine's
// loop as a task that resumes the message; relays made without an engine
// take theirs from a list when polled. Results for requests nobody waits for
// are dropped; results nobody takes expire.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mitm/http_relay.h"
#include "route/config.h"

namespace vc::mitm {

// A result the host posted for a relay that has no loop to take it to.
struct PostedResult {
  uint64_t id = 0;
  uint64_t posted_ms = 0;
  ScriptResult result;
};

// The script requests of one services object's interception states and the
// results posted for them (the host posts from its own thread).
struct ScriptResults {
  std::mutex mu;
  uint64_t next_id = 1;
  // Ids handed out and not yet resolved, with the state of their relay.
  std::unordered_map<uint64_t, InterceptState*> waiting;
  std::list<PostedResult> posted;  // newest first
};

// Hands a message to the state's script sink; the request id, or 0 when no
// sink is set.
uint64_t script_request(InterceptState& state, const vc_script_rule_t& rule, int kind, std::string_view url,
                        std::string_view method, std::string_view headers_json, const uint8_t* body, size_t body_len);
// The posted result for `id` of the state's services, removed from the list;
// false when none is there.
bool take_script_result(InterceptState& state, uint64_t id, ScriptResult& out);
// Forgets `id`: a pending request nobody waits for any more, and its result.
void discard_script(InterceptState& state, uint64_t id);

// The JSON text of a script request.
std::string script_request_json(uint64_t id, const vc_script_rule_t& rule, int kind, std::string_view url,
                                std::string_view method, std::string_view headers_json);

// Relays of a state with a parked message, in the order they parked.
void park_relay(InterceptState& state, HttpRelay* relay);
void unpark_relay(InterceptState& state, HttpRelay* relay);
size_t parked_relays(const InterceptState& state);
// Sends every message parked in the state's relays on unchanged (memory
// pressure); how many were released.
size_t shed(InterceptState& state);

// The host's answer to script request `request_id` of the services' states
// (any thread): an engine's relay takes it on its loop; one without a loop
// finds it when next pumped.
void post_script_result(vc_interception_services* services, uint64_t request_id, int32_t action, int32_t status,
                        const char* url, const char* method, const char* headers_json, const uint8_t* body,
                        size_t body_len);

// How long a posted result waits to be taken.
inline constexpr uint64_t kResultLifetimeMs = 60000;

}  // namespace vc::mitm
