#include "mitm/script_hooks.h"

#include <cJSON.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "loop/loop.h"
#include "mitm/intercept_services.h"

namespace vc::mitm {
namespace {

void escape_into(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

void expire_results(ScriptResults& r, uint64_t now) {
  r.posted.remove_if([now](const PostedResult& p) { return now - p.posted_ms >= kResultLifetimeMs; });
}

}  // namespace

std::string script_request_json(uint64_t id, const vc_script_rule_t& rule, int kind, std::string_view url,
                                std::string_view method, std::string_view headers_json) {
  std::string out = "{\"reqId\":" + std::to_string(id) + ",\"kind\":" + std::to_string(kind) + ",\"url\":\"";
  escape_into(out, url);
  out += "\",\"method\":\"";
  escape_into(out, method);
  out += "\",\"scriptPath\":\"";
  escape_into(out, rule.script_path);
  out += "\",\"argument\":\"";
  escape_into(out, rule.argument);
  char tail[96];
  snprintf(tail, sizeof tail, "\",\"timeout\":%f,\"requiresBody\":%d,\"binaryBodyMode\":%d,\"headers\":",
           rule.timeout_s > 0 ? rule.timeout_s : 10.0, rule.requires_body ? 1 : 0, rule.binary_body ? 1 : 0);
  out += tail;
  out += headers_json.empty() ? std::string_view("{}") : headers_json;
  out += "}";
  return out;
}

uint64_t script_request(InterceptState& state, const vc_script_rule_t& rule, int kind, std::string_view url,
                        std::string_view method, std::string_view headers_json, const uint8_t* body, size_t body_len) {
  void* sink_ud = nullptr;
  vc_script_cb sink = state.script_sink(sink_ud);
  if (sink == nullptr) return 0;
  uint64_t id = 0;
  {
    ScriptResults& r = state.services().scripts;
    std::lock_guard lock(r.mu);
    id = r.next_id++;
    r.waiting.emplace(id, &state);
  }
  std::string json = script_request_json(id, rule, kind, url, method, headers_json);
  sink(sink_ud, json.c_str(), body, body != nullptr ? body_len : 0);
  return id;
}

bool take_script_result(InterceptState& state, uint64_t id, ScriptResult& out) {
  ScriptResults& r = state.services().scripts;
  std::lock_guard lock(r.mu);
  for (auto it = r.posted.begin(); it != r.posted.end(); ++it) {
    if (it->id != id) continue;
    out = std::move(it->result);
    r.posted.erase(it);
    r.waiting.erase(id);
    return true;
  }
  return false;
}

void discard_script(InterceptState& state, uint64_t id) {
  if (id == 0) return;
  ScriptResults& r = state.services().scripts;
  std::lock_guard lock(r.mu);
  r.waiting.erase(id);
  r.posted.remove_if([id](const PostedResult& p) { return p.id == id; });
}

void park_relay(InterceptState& state, HttpRelay* relay) {
  auto& list = state.parked;
  if (std::find(list.begin(), list.end(), relay) == list.end()) list.push_back(relay);
}

void unpark_relay(InterceptState& state, HttpRelay* relay) {
  auto& list = state.parked;
  list.erase(std::remove(list.begin(), list.end(), relay), list.end());
}

size_t parked_relays(const InterceptState& state) { return state.parked.size(); }

void post_script_result(InterceptServices* services, uint64_t request_id, int32_t action, int32_t status,
                        const char* url, const char* method, const char* headers_json, const uint8_t* body,
                        size_t body_len) {
  if (services == nullptr || request_id == 0) return;
  PostedResult p;
  p.id = request_id;
  p.posted_ms = sys_now();
  p.result.action = action;
  p.result.status = status;
  if (url != nullptr && *url != '\0') p.result.url = url;
  if (method != nullptr && *method != '\0') p.result.method = method;
  if (headers_json != nullptr) {
    p.result.headers = headers_json;
    p.result.has_headers = true;
  }
  if (body != nullptr && body_len > 0) {
    p.result.body.assign(reinterpret_cast<const char*>(body), body_len);
    p.result.has_body = true;
  }
  {
    ScriptResults& r = services->scripts;
    std::lock_guard lock(r.mu);
    auto waiting = r.waiting.find(request_id);
    if (waiting == r.waiting.end()) return;  // nobody waits for it (any more)
    InterceptState* state = waiting->second;
    if (vc_loop_t* loop = state->loop()) {
      // An engine's relay: the result goes to its loop as a task. While the id
      // is listed its relay is alive (a relay forgets its ids under this lock
      // before it goes), and so is the loop; a task still queued when the loop
      // is destroyed is dropped.
      r.waiting.erase(waiting);
      auto result = std::make_shared<ScriptResult>(std::move(p.result));
      vc_loop_post(loop, [state, request_id, result] {
        std::vector<HttpRelay*> parked = state->parked;
        for (HttpRelay* relay : parked) {
          if (!relay->take_posted_result(request_id, *result)) continue;
          relay->resume_owner();
          return;
        }
      });
      return;
    }
    r.posted.remove_if([request_id](const PostedResult& q) { return q.id == request_id; });
    r.posted.push_front(std::move(p));
    expire_results(r, sys_now());
  }
  // Relays made without an engine have no loop to wake: they look for their
  // result when they are next pumped.
}

size_t shed(InterceptState& state) {
  std::vector<HttpRelay*> all = state.parked;
  size_t released = 0;
  for (HttpRelay* relay : all) released += relay->shed_parked();
  if (released > 0) {
    vc_logf(3, "[MITM] shed: released %zu parked capture(s), holding %zu bytes", released,
            static_cast<size_t>(state.held()));
    for (HttpRelay* relay : all) relay->resume_owner();
  }
  return released;
}

}  // namespace vc::mitm

extern "C" {

void vc_mitm_script_pump(vc_engine_t* engine) {
  using namespace vc::mitm;
  InterceptState* state = intercept_state_of(engine);
  if (state == nullptr) return;
  auto& list = state->parked;
  {
    ScriptResults& r = state->services().scripts;
    std::lock_guard lock(r.mu);
    if (!r.posted.empty()) expire_results(r, sys_now());
  }
  if (list.empty()) return;
  std::vector<HttpRelay*> batch(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(64, list.size())));
  uint64_t now = sys_now();
  std::vector<HttpRelay*> resumed;
  for (HttpRelay* relay : batch) {
    DirState before_req = relay->state(false), before_resp = relay->state(true);
    relay->script_poll(now);
    if (relay->state(false) != before_req || relay->state(true) != before_resp) resumed.push_back(relay);
  }
  // Pumping may close a session (and free its relay): each is pumped only
  // while it is still known to be alive.
  for (HttpRelay* relay : resumed) relay->resume_owner();
}

size_t vc_mitm_shed(vc_engine_t* engine) {
  vc::mitm::InterceptState* state = vc::mitm::intercept_state_of(engine);
  return state != nullptr ? vc::mitm::shed(*state) : 0;
}

}  // extern "C"
