// The verdicts of message scripts: the values a run passed to $done (a JSON
// array; null entries stand for undefined) over a message read from the rest
// of the input. A verdict changes the body alone: the head the relay holds
// stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "http1_codec/head.h"
#include "interception/legacy_script.h"

namespace {

using namespace vindle::interception;

using vc::fuzz::check;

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

  std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  vc::http1::Head head = vc::http1::read_head(text);
  if (head.status != vc::http1::HeadStatus::kOk) return 0;
  HeaderList headers;
  for (const auto& f : head.fields) headers.push_back({std::string(f.name), std::string(f.value)});
  Bytes body(message.begin() + static_cast<std::ptrdiff_t>(head.size), message.end());
  vc::http1::RequestLine rl;
  if (vc::http1::parse_request_line(head.start_line, rl)) {
    HttpRequest request{std::string(rl.method), std::string(rl.target), "HTTP/1.1", headers, body};
    (void)request_view(request);
    ScriptAction action = request_verdict(request, calls);
    if (action.kind == ScriptAction::Kind::modified_request) {
      action.request.body = request.body;
      check(action.request == request);
    }
  }
  vc::http1::StatusLine sl;
  if (vc::http1::parse_status_line(head.start_line, sl)) {
    HttpResponse response{"HTTP/1.1", sl.code, std::string(sl.reason), headers, body};
    (void)response_view(response);
    ScriptAction action = response_verdict(response, calls);
    check(action.kind != ScriptAction::Kind::reject);
    if (action.kind == ScriptAction::Kind::modified_response) {
      action.response.body = response.body;
      check(action.response == response);
    }
  }
  return 0;
}
