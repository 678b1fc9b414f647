// The message scripts' side of the contract, without the JavaScript itself:
// the views a script sees as $request / $response, and the verdict that the
// values it passed to $done during one run make. The script runs in the
// scripting worker (one long-lived context per interception server); the
// worker hands back every $done value of the run, in call order, as JSON
// (an absent value for a call without an argument or with undefined).
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "interception/script_engine.h"

namespace vindle::interception {

// One $done call's argument; nullopt for undefined or no argument.
using DoneValue = std::optional<nlohmann::json>;

// {"url", "method", "headers", "body"}; "body" only when the body is not
// empty and is UTF-8. Repeated header names show their last value.
nlohmann::json request_view(const HttpRequest& request);
// {"status", "headers", "body"} under the same rule.
nlohmann::json response_view(const HttpResponse& response);

// The verdict of one run over `request`: each call in order may change it;
// an object with a string "body" replaces the body, null or undefined
// rejects, anything else changes nothing. No call: passthrough.
ScriptAction request_verdict(const HttpRequest& request, const std::vector<DoneValue>& calls);
// As above for a response, which is never rejected: null, undefined and
// other values change nothing.
ScriptAction response_verdict(const HttpResponse& response, const std::vector<DoneValue>& calls);

}  // namespace vindle::interception
