// The relay's side of script hooks: parking a message held whole, and
// resuming it with the host's result (unchanged, rebuilt, mocked or
// redirected), when its wait ends, or when memory is shed.
#include <cJSON.h>
#include <stdio.h>
#include <string.h>

#include "common/log.h"
#include "mitm/http_message.h"
#include "mitm/http_relay.h"
#include "mitm/local_answer.h"
#include "mitm/script_hooks.h"

namespace vc::mitm {
namespace {

constexpr int64_t kAfterNextMessage = -3;
constexpr size_t kStartLineMax = 1099;

// The header lines of a message as a JSON object (repeated names repeat).
std::string headers_json(std::string_view head) {
  JsonPtr obj(cJSON_CreateObject());
  size_t at = head.find('\n');
  while (obj && at != std::string_view::npos && at + 1 < head.size()) {
    ++at;
    size_t lf = head.find('\n', at);
    std::string_view line = head.substr(at, (lf == std::string_view::npos ? head.size() : lf) - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, std::min<size_t>(colon, 127)));
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      std::string value(line.substr(v, std::min<size_t>(line.size() - v, 1023)));
      cJSON_AddItemToObject(obj.get(), name.c_str(), cJSON_CreateString(value.c_str()));
    }
    at = lf;
  }
  char* printed = obj ? cJSON_PrintUnformatted(obj.get()) : nullptr;
  if (printed == nullptr || strlen(printed) > 8191) {
    cJSON_free(printed);
    return "{}";
  }
  std::string out(printed);
  cJSON_free(printed);
  return out;
}

bool skipped_header(const char* name) { return vc::http1::is_framing_field(name); }

}  // namespace

// Replaces the held message: kind 1 keeps (or changes) the request line,
// kind 2 makes a mock response, others keep the start line. Header lines
// come from the posted JSON object (the held ones when none was posted);
// names that are not tokens and values with CR, LF or NUL are dropped.
static bool rebuild_message(std::string& data, size_t& head_len, int kind, int status, const std::string& method,
                            const std::string& path, const ScriptResult& r) {
  std::string_view old(data.data(), head_len);
  size_t eol = old.find_first_of("\r\n");
  std::string first(old.substr(0, std::min(eol == std::string_view::npos ? old.size() : eol, kStartLineMax)));
  if (kind == 1 && (!method.empty() || !path.empty())) {
    http::RequestLine line = http::request_line(first);
    size_t sp2 = first.find(' ', line.method.size() + 1);
    std::string version = sp2 == std::string::npos ? "HTTP/1.1" : first.substr(sp2 + 1, 15);
    std::string m = !method.empty() ? method.substr(0, 15) : (line.method.empty() ? "GET" : line.method);
    std::string t = !path.empty() ? path.substr(0, 1023) : (line.target.empty() ? "/" : line.target);
    if (!http::is_token(m) || t.find_first_of(" \r\n") != std::string::npos || version.empty()) return false;
    first = m + " " + t + " " + version;
    if (first.size() > kStartLineMax) return false;
  }
  std::string head;
  if (kind == 2) {
    int code = status > 0 ? status : 200;
    const char* reason = code == 404 ? "Not Found" : code >= 400 ? "Error" : "OK";
    head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
  } else {
    head = first + "\r\n";
  }
  bool has_type = false;
  if (r.has_headers && !r.headers.empty()) {
    JsonPtr obj(cJSON_ParseWithLength(r.headers.data(), r.headers.size()));
    const cJSON* item = nullptr;
    if (obj && cJSON_IsObject(obj.get())) {
      cJSON_ArrayForEach(item, obj.get()) {
        if (!cJSON_IsString(item) || item->string == nullptr || skipped_header(item->string)) continue;
        std::string line = std::string(item->string) + ": " + item->valuestring + "\r\n";
        if (line.size() >= 1200 || !http::is_token(item->string) || !http::is_clean_value(item->valuestring)) continue;
        if (strcasecmp(item->string, "Content-Type") == 0) has_type = true;
        head += line;
      }
    }
  } else if (kind != 2) {
    http::append_unframed_fields(head, old);
  }
  if (kind == 2 && !has_type) head += "Content-Type: text/plain\r\n";
  std::string body = r.has_body || kind == 2 ? r.body : data.substr(head_len);
  http::end_with_length(head, body.size());
  head_len = head.size();
  data = head + body;
  return true;
}

void HttpRelay::park(Direction& d, const ScriptRule& rule) {
  int kind = d.is_response ? 1 : 0;
  std::string json = headers_json(std::string_view(d.data.data(), std::min<size_t>(d.head_len, 8191)));
  const uint8_t* body = nullptr;
  size_t body_len = 0;
  if (rule.record.requires_body && d.data.size() > d.head_len) {
    body = reinterpret_cast<const uint8_t*>(d.data.data()) + d.head_len;
    body_len = d.data.size() - d.head_len;
  }
  uint64_t id =
      script_request(state_, rule.record, kind, url_, d.is_response ? "GET" : method_, json, body, body_len);
  if (id == 0) return send_unchanged(d, kAfterNextMessage);
  d.script_id = id;
  double timeout = rule.record.timeout_s > 0 ? rule.record.timeout_s : 10;
  d.deadline_ms = sys_now() + static_cast<uint64_t>(timeout * 1000);
  d.state = DirState::kParked;
  if (!parked_) {
    parked_ = true;
    park_relay(state_, this);
  }
  vc_logf(2, "[SCRIPT] %s parked %s (reqId=%llu)", d.is_response ? "response" : "request", url_.c_str(),
          static_cast<unsigned long long>(id));
}

bool HttpRelay::script_poll(uint64_t now_ms) {
  for (Direction* d : {&request_, &response_}) {
    if (d->state != DirState::kParked) continue;
    ScriptResult r;
    if (!take_script_result(state_, d->script_id, r)) {
      if (now_ms < d->deadline_ms) continue;
      vc_logf(3, "[SCRIPT] timeout reqId=%llu → passthrough", static_cast<unsigned long long>(d->script_id));
      discard_script(state_, d->script_id);
      d->script_id = 0;
      send_unchanged(*d, kAfterNextMessage);
      continue;
    }
    uint64_t id = d->script_id;
    d->script_id = 0;
    apply_script_result(*d, r, id);
  }
  bool waiting = request_.state == DirState::kParked || response_.state == DirState::kParked;
  if (!waiting && parked_) {
    parked_ = false;
    unpark_relay(state_, this);
  }
  return waiting;
}

bool HttpRelay::take_posted_result(uint64_t id, ScriptResult& result) {
  if (id == 0) return false;
  for (Direction* d : {&request_, &response_}) {
    if (d->state != DirState::kParked || d->script_id != id) continue;
    d->script_id = 0;
    apply_script_result(*d, result, id);
    if (parked_ && request_.state != DirState::kParked && response_.state != DirState::kParked) {
      parked_ = false;
      unpark_relay(state_, this);
    }
    return true;
  }
  return false;
}

void HttpRelay::apply_script_result(Direction& d, const ScriptResult& r, uint64_t request_id) {
  auto id = static_cast<unsigned long long>(request_id);
  send_unchanged(d, kAfterNextMessage);
  if (r.action == kScriptPass) {
    vc_logf(2, "[SCRIPT] reqId=%llu → passthrough", id);
    return;
  }
  if (r.action == kScriptMock) {
    if (rebuild_message(d.data, d.head_len, 2, r.status, "", "", r)) {
      d.recount();
      if (!d.is_response) {
        d.to_client = true;
        d.close_after = true;
      }
      vc_logf(2, "[SCRIPT] reqId=%llu → mock %d", id, r.status > 0 ? r.status : 200);
    }
    return;
  }
  if (r.action == kScriptModify && !d.is_response) {
    std::string path;
    if (r.url.compare(0, 7, "http://") == 0 || r.url.compare(0, 8, "https://") == 0) {
      size_t start = r.url.find("://") + 3;
      size_t slash = r.url.find('/', start);
      std::string authority = r.url.substr(start, std::min<size_t>((slash == std::string::npos ? r.url.size() : slash) - start, 255));
      std::string host = authority;
      if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
      if (!host.empty() && strcasecmp(host.c_str(), host_.c_str()) != 0) {
        if (!http::is_clean_value(r.url)) return;  // never a header split: sent on unchanged
        std::string reply = redirect_response(302, r.url);
        d.release();
        d.data = reply;
        d.head_len = reply.size();
        d.recount();
        d.to_client = true;
        d.close_after = true;
        vc_logf(2, "[SCRIPT] reqId=%llu → 302 cross-host %s", id, r.url.c_str());
        return;
      }
      path = slash == std::string::npos ? "/" : r.url.substr(slash, 1023);
    } else if (!r.url.empty() && r.url[0] == '/') {
      path = r.url.substr(0, 1023);
    }
    if (rebuild_message(d.data, d.head_len, 1, 0, r.method, path, r)) {
      d.recount();
      vc_logf(2, "[SCRIPT] reqId=%llu → modified request", id);
    }
    return;
  }
  if (rebuild_message(d.data, d.head_len, r.action, r.status, "", "", r)) {
    d.recount();
    vc_logf(2, "[SCRIPT] reqId=%llu → modified", id);
  }
}

void HttpRelay::run_message_script(Direction& d) {
  MessageScript::Message message;
  message.response = d.is_response;
  message.url = url_;
  message.method = method_;
  message.head = std::string_view(d.data.data(), std::min(d.head_len, d.data.size()));
  message.body = std::string_view(d.data).substr(message.head.size());
  ScriptResult r = message_script_->run(message);
  if (r.action == kScriptPending) {
    d.state = DirState::kParked;  // script_id stays 0: no script sink holds it
    return;
  }
  apply_message_result(d, r);
}

bool HttpRelay::take_message_result(bool response, const ScriptResult& result) {
  Direction& d = response ? response_ : request_;
  if (d.state != DirState::kParked || d.script_id != 0 || failed_) return false;
  send_unchanged(d, kAfterNextMessage);
  apply_message_result(d, result);
  return true;
}

void HttpRelay::apply_message_result(Direction& d, const ScriptResult& r) {
  if (r.action != kScriptReject) {
    if (r.action != kScriptPass && r.action != kScriptPending) apply_script_result(d, r, 0);
    return;
  }
  vc_logf(2, "[SCRIPT] %s rejected %s", d.is_response ? "response" : "request", url_.c_str());
  d.release();
  d.state = DirState::kHead;
  if (d.is_response) {
    fail();
  } else {
    answered_ = closing_ = true;
  }
}

size_t HttpRelay::shed_parked() {
  size_t released = 0;
  for (Direction* d : {&request_, &response_}) {
    if (d->state != DirState::kParked || d->data.empty()) continue;
    discard_script(state_, d->script_id);
    d->script_id = 0;
    send_unchanged(*d, kAfterNextMessage);
    ++released;
  }
  if (parked_) {
    parked_ = false;
    unpark_relay(state_, this);
  }
  return released;
}

}  // namespace vc::mitm
