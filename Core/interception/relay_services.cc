#include "interception/relay_services.h"

#include "http1_codec/head.h"
#include "mitm/intercept_state.h"
#include "mitm/rules.h"

namespace vindle::interception {

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string version(int major, int minor) { return "HTTP/" + std::to_string(major) + "." + std::to_string(minor); }

void captured(void* ud, const char* method, const char*, const char* url, int32_t status, const char* request_head,
              const char* response_head, const uint8_t* request_body, uint32_t request_length,
              const uint8_t* response_body, uint32_t response_length) {
  const auto& sink = *static_cast<const std::function<void(const Exchange&)>*>(ud);
  Exchange e;
  e.method = method;
  e.url = url;
  e.request_headers = request_head;
  if (request_body != nullptr) e.request_body.assign(request_body, request_body + request_length);
  e.status_code = status;
  e.response_headers = response_head;
  if (response_body != nullptr) e.response_body.assign(response_body, response_body + response_length);
  sink(e);
}

}  // namespace

namespace {
// `context` is the interceptor's services.
void relay_log_line(void* context, int32_t level, const char* text) {
  const InterceptorServices& services = *static_cast<const InterceptorServices*>(context);
  if (services.log) services.log(level >= VC_LOG_ERROR ? "ERROR" : level == VC_LOG_WARNING ? "WARN" : "INFO", text);
}
}  // namespace

void log_to(vc::LogSink& sink, const InterceptorServices& services) {
  sink.set(&relay_log_line, const_cast<InterceptorServices*>(&services));
}

void apply_services(const InterceptorServices& services, vc::mitm::InterceptState& state) {
  if (services.rewrite != nullptr) state.install(services.rewrite->compile());
  state.reveal_credentials = services.reveal_credentials;
  if (services.on_exchange) {
    state.http_log_ud.store(const_cast<std::function<void(const Exchange&)>*>(&services.on_exchange));
    state.http_log.store(&captured);
  }
}

std::optional<ScriptedMessage> ScriptedMessage::of(const vc::mitm::MessageScript::Message& m) {
  vc::http1::Head head = vc::http1::read_head(m.head);
  HeaderList headers;
  for (const auto& f : head.fields) headers.push_back({std::string(f.name), std::string(f.value)});
  if (m.response) {
    vc::http1::StatusLine line;
    if (!vc::http1::parse_status_line(head.start_line, line)) return std::nullopt;
    return ScriptedMessage(HttpResponse{version(line.major, line.minor), line.code, std::string(line.reason),
                                        std::move(headers), bytes_of(m.body)});
  }
  vc::http1::RequestLine line;
  if (!vc::http1::parse_request_line(head.start_line, line)) return std::nullopt;
  return ScriptedMessage(HttpRequest{std::string(line.method), std::string(line.target), version(line.major, line.minor),
                                     std::move(headers), bytes_of(m.body)});
}

vc::mitm::ScriptResult ScriptedMessage::judge(ScriptingEngine& engine) const {
  ScriptAction action = response() ? engine.process_response(std::get<HttpResponse>(message_))
                                   : engine.process_request(std::get<HttpRequest>(message_));
  vc::mitm::ScriptResult r;
  switch (action.kind) {
    case ScriptAction::Kind::reject:
      r.action = vc::mitm::kScriptReject;
      break;
    case ScriptAction::Kind::modified_request:
    case ScriptAction::Kind::modified_response: {
      const Bytes& body = response() ? action.response.body : action.request.body;
      r.action = vc::mitm::kScriptModify;
      r.body.assign(body.begin(), body.end());
      r.has_body = true;
      break;
    }
    case ScriptAction::Kind::passthrough:
      break;
  }
  return r;
}

}  // namespace vindle::interception
