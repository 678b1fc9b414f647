#include "interception/legacy_script.h"

#include "support/url.h"

namespace vindle::interception {

namespace {

nlohmann::json headers_object(const HeaderList& headers) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& h : headers) j[h.name] = h.value;
  return j;
}

void add_body(nlohmann::json& view, const Bytes& body) {
  if (!body.empty() && isValidUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) view["body"] = std::string(body.begin(), body.end());
}

// The new body an object call carries, if any.
std::optional<Bytes> body_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("body");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  return Bytes(text.begin(), text.end());
}

}  // namespace

nlohmann::json request_view(const HttpRequest& request) {
  nlohmann::json view = {{"url", request.url}, {"method", request.method}, {"headers", headers_object(request.headers)}};
  add_body(view, request.body);
  return view;
}

nlohmann::json response_view(const HttpResponse& response) {
  nlohmann::json view = {{"status", response.status_code}, {"headers", headers_object(response.headers)}};
  add_body(view, response.body);
  return view;
}

ScriptAction request_verdict(const HttpRequest& request, const std::vector<DoneValue>& calls) {
  ScriptAction cell;
  for (const auto& call : calls) {
    if (!call || call->is_null()) {
      cell = ScriptAction::reject();
    } else if (auto body = body_of(*call)) {
      cell = ScriptAction{};
      cell.kind = ScriptAction::Kind::modified_request;
      cell.request = request;
      cell.request.body = std::move(*body);
    }
  }
  return cell;
}

ScriptAction response_verdict(const HttpResponse& response, const std::vector<DoneValue>& calls) {
  ScriptAction cell;
  for (const auto& call : calls) {
    if (!call) continue;
    if (auto body = body_of(*call)) {
      cell = ScriptAction{};
      cell.kind = ScriptAction::Kind::modified_response;
      cell.response = response;
      cell.response.body = std::move(*body);
    }
  }
  return cell;
}

}  // namespace vindle::interception
