// The intercepted HTTP relay over arbitrary client and origin bytes, read in
// pieces of sizes taken from the input. Without rules, and with rules that
// match nothing (the parsing mode), every byte must come out unchanged on the
// other side, but for empty lines before a message, which are dropped; with rewrites, local answers and a script rule the relay only
// has to stay within its bounds.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/pending_parts.h"
#include "mitm/http_relay.h"
#include "mitm/intercept_services.h"
#include "mitm/script_hooks.h"
#include "route/config.h"

namespace {

using vc::mitm::Endpoint;

struct Side final : Endpoint {
  std::string in;
  std::string out;
  const uint8_t* steps = nullptr;
  size_t step_count = 0;
  size_t step_at = 0;
  size_t next_step() {
    if (step_count == 0) return 16384;
    return 1 + steps[step_at++ % step_count] * 61;
  }
  ssize_t read(uint8_t* b, size_t cap) override {
    if (in.empty()) return kEndClean;
    size_t n = std::min({cap, in.size(), next_step()});
    memcpy(b, in.data(), n);
    in.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* b, size_t n) override {
    size_t k = std::min(n, next_step() * 3);
    out.append(reinterpret_cast<const char*>(b), k);
    return static_cast<ssize_t>(k);
  }
};

// Whether `got` is `sent` (or, with `prefix`, its start) less some line-end
// bytes: the relay drops empty lines before a message and changes nothing
// else when no rule touches it.
bool same_but_line_ends(const std::string& sent, const std::string& got, bool prefix) {
  size_t i = 0;
  for (char c : got) {
    while (i < sent.size() && sent[i] != c && (sent[i] == '\r' || sent[i] == '\n')) ++i;
    if (i == sent.size() || sent[i] != c) return false;
    ++i;
  }
  if (prefix) return true;
  for (; i < sent.size(); ++i)
    if (sent[i] != '\r' && sent[i] != '\n') return false;
  return true;
}

void sink(void*, const char*, const uint8_t*, size_t) {}
void capture(void*, const char*, const char*, const char*, int32_t, const char*, const char*, const uint8_t*, uint32_t,
             const uint8_t*, uint32_t) {}

void install(vc::mitm::InterceptState& state, const char* json) {
  vc::ConfigPtr cfg(vc_config_parse(json));
  state.install(vc::mitm::build_rules(cfg.get()));
}

const char kRules[] = R"J({
  "urlRewrites":[{"pattern":"/r(.*)","replacement":"https://x.test/$1","type":"302"},
                 {"pattern":"/h(.*)","replacement":"/new$1","type":"header"},
                 {"pattern":"/d","replacement":"","type":"reject-dict"}],
  "headerRewrites":[{"urlPattern":".","headerName":"X-A","value":"1","behavior":"header-add"},
                    {"urlPattern":".","headerName":"Cookie","behavior":"header-del"},
                    {"urlPattern":".","headerName":"Accept","value":"(\\w+)","behavior":"header-replace-regex","direction":"response"}],
  "bodyRewrites":[{"urlPattern":"/j","type":"json-add","path":"a.b[3]","value":"{\"x\":1}"},
                  {"urlPattern":"/j","type":"json-del","path":"list[-1]"},
                  {"urlPattern":"/p","direction":"request","findPattern":"a*","replacement":"<$0>"}],
  "scripts":[{"type":"http-response","pattern":"/s","scriptPath":"x.js","timeout":1}]})J";
const char kNoMatch[] = R"J({"headerRewrites":[{"urlPattern":"^nomatch$","headerName":"X","value":"1"}]})J";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int mode = data[0] % 3;  // 0 fast relay, 1 every rule, 2 rules that match nothing
  size_t split = (static_cast<size_t>(data[1]) << 8 | data[2]) % (size - 3);
  const uint8_t* rest = data + 3;
  size_t rest_len = size - 3;
  Side client, origin;
  client.in.assign(reinterpret_cast<const char*>(rest), split);
  origin.in.assign(reinterpret_cast<const char*>(rest) + split, rest_len - split);
  client.steps = rest;
  client.step_count = std::min<size_t>(rest_len, 16);
  origin.steps = rest + rest_len / 2;
  origin.step_count = std::min<size_t>(rest_len - rest_len / 2, 16);
  const std::string sent_by_client = client.in, sent_by_origin = origin.in;

  vc::mitm::InterceptServices services;
  vc::mitm::InterceptState state(services);
  state.set_script_sink(mode == 1 ? sink : nullptr, nullptr);
  install(state, mode == 1 ? kRules : mode == 2 ? kNoMatch : "{}");
  {
    vc::mitm::HttpRelay relay("fuzz.test", state);
    relay.set_http_log(capture, nullptr);
    for (int i = 0; i < 4096 && !relay.failed() && !relay.answered(); ++i) {
      size_t before = client.out.size() + origin.out.size() + client.in.size() + origin.in.size();
      relay.pump(client, origin);
      if (mode == 1) relay.script_poll(UINT64_MAX / 2);
      size_t after = client.out.size() + origin.out.size() + client.in.size() + origin.in.size();
      if (before == after && client.in.empty() && origin.in.empty() && i > 64) break;
    }
    if (mode != 1 && !relay.failed()) {
      if (relay.answered()) {
        // Without rules the only local answer is the refusal of a malformed
        // request: what reached the origin before it is what the client sent.
        if (!same_but_line_ends(sent_by_client, origin.out, true)) __builtin_trap();
      } else if (!same_but_line_ends(sent_by_client, origin.out, false) ||
                 !same_but_line_ends(sent_by_origin, client.out, false)) {
        __builtin_trap();
      }
    }
  }
  if (vc::mitm::parked_relays(state) != 0) __builtin_trap();
  return 0;
}
