// The verdicts of message scripts: the values a run passed to $done (a JSON
// array; null entries stand for undefined) over a message read from the rest
// of the input. A changed message must still be one the interception server
// can send: it serialises to a head that reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "interception/http_message.h"
#include "interception/legacy_script.h"

namespace {

using namespace vindle::interception;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The calls up to the first NUL, the message after it.
  const void* nul = std::memchr(data, 0, size);
  size_t split = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  auto calls_json = nlohmann::json::parse(data, data + split, nullptr, false);
  if (calls_json.is_discarded() || !calls_json.is_array()) return 0;
  std::vector<DoneValue> calls;
  for (const auto& call : calls_json) {
    if (call.is_null()) calls.emplace_back(std::nullopt);
    else calls.emplace_back(call);
  }
  std::span<const uint8_t> message(data + std::min(split + 1, size), size - std::min(split + 1, size));

  auto request = parse_request(message);
  if (request.status == ParseStatus::ok) {
    (void)request_view(request.message);
    ScriptAction action = request_verdict(request.message, calls);
    if (action.kind == ScriptAction::Kind::modified_request) {
      HttpRequest head = action.request;
      head.body.clear();
      check(parse_request(serialize(head)).status == ParseStatus::ok);
    }
  }
  auto response = parse_response(message);
  if (response.status == ParseStatus::ok) {
    (void)response_view(response.message);
    ScriptAction action = response_verdict(response.message, calls);
    check(action.kind != ScriptAction::Kind::reject);
    if (action.kind == ScriptAction::Kind::modified_response) {
      HttpResponse head = action.response;
      head.body.clear();
      check(parse_response(serialize(head)).status == ParseStatus::ok);
    }
  }
  return 0;
}
