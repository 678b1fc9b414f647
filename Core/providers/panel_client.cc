#include "providers/panel_client.h"

#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

namespace {
}  // namespace

std::optional<std::string> normalizedPanelURL(std::string_view typed) {
  std::string text = trimmed(typed);
  if (text.empty()) return std::nullopt;
  if (ascii::startsWithIgnoringCase(text, "http://")) return std::nullopt;
  if (!ascii::startsWithIgnoringCase(text, "https://")) text = "https://" + text;
  auto url = parseURL(text);
  if (!url || !url->hasAuthority || url->percentEncodedHost.empty()) return std::nullopt;
  url->percentEncodedPath.clear();
  url->percentEncodedQuery.reset();
  url->percentEncodedFragment.reset();
  return url->string();
}

PanelOutcome<Json> XboardClient::readReply(int status, std::string_view body) {
  using C = PanelError::Code;
  if (status == 400) return PanelError{C::invalidCredentials};
  if (status == 401 || status == 403) return PanelError{C::unauthorized};
  if (status == 422) return PanelError{C::rejectedInput};
  if (status < 200 || status > 299) return PanelError{C::http, {}, status};
  auto json = parseReply(body);
  if (!json || !json->is_object()) return PanelError{C::malformedResponse};
  if (stringMember(*json, "status") == "fail") return PanelError{C::invalidCredentials};
  return std::move(*json);
}

PanelOutcome<Json> XboardClient::send(const std::string& panelURL, const std::string& path, const std::string& method,
                                      std::optional<std::string> body, const std::string* authorization) const {
  auto base = parseURL(panelURL);
  if (!base || !base->hasAuthority || ascii::toLower(base->scheme) != "https") return PanelError{PanelError::Code::invalidPanelURL};
  base->percentEncodedPath = path;
  base->percentEncodedQuery.reset();
  base->percentEncodedFragment.reset();
  auto request = vendorRequest(method, base->string(), true);
  request.headers.emplace_back("Accept", "application/json");
  if (body) setJSONBody(request, std::move(*body));
  if (authorization) request.headers.emplace_back("Authorization", *authorization);
  auto result = network_.data(request);
  if (!result.response) {
    if (result.error->code == net::FetchErrorCode::invalidURL) return PanelError{PanelError::Code::invalidPanelURL};
    return PanelError{PanelError::Code::network, result.error->stored()};
  }
  return readReply(result.response->status, result.response->body);
}

PanelOutcome<PanelSession> XboardClient::signIn(const std::string& panelURL, const std::string& email,
                                                const std::string& password) const {
  auto reply = send(panelURL, "/api/v1/passport/auth/login", "POST",
                    writeJSON(Json{{"email", email}, {"password", password}}), nullptr);
  if (!reply) return reply.failure<PanelSession>();
  const Json* data = objectMember(reply.value(), "data");
  auto token = data ? stringMember(*data, "auth_data") : std::nullopt;
  if (!token || token->empty()) return PanelError{PanelError::Code::invalidCredentials};
  return PanelSession{*token};
}

PanelOutcome<std::string> XboardClient::subscriptionURL(const std::string& panelURL,
                                                        const PanelSession& session) const {
  auto reply = send(panelURL, "/api/v1/user/getSubscribe", "GET", std::nullopt, &session.authorization);
  if (!reply) return reply.failure<std::string>();
  const Json* data = objectMember(reply.value(), "data");
  auto link = data ? stringMember(*data, "subscribe_url") : std::nullopt;
  if (!link) return PanelError{PanelError::Code::malformedResponse};
  return validatedSubscriptionURL(*link);
}

PanelOutcome<std::string> XboardClient::validatedSubscriptionURL(const std::string& text) {
  std::string link = trimmed(text);
  auto url = parseURL(link);
  if (!url || url->scheme.empty() || !url->hasAuthority || url->percentEncodedHost.empty()) {
    return PanelError{PanelError::Code::malformedResponse};
  }
  if (ascii::toLower(url->scheme) != "https") return PanelError{PanelError::Code::insecureSubscriptionURL, text};
  return link;
}

}  // namespace vindle::providers
