#pragma once

// A download interface that answers from a table keyed by URL and keeps the
// requests; unknown URLs are refused like a closed port.

#include <map>
#include <string>
#include <vector>

#include "net/subscription_networking.h"

namespace vindle::subscriptions::testing {

class ScriptedSession final : public net::SubscriptionNetworking {
 public:
  net::FetchResult data(const net::FetchRequest& request) override {
    requests.push_back(request);
    if (auto e = errors.find(request.url); e != errors.end()) return {std::nullopt, e->second};
    auto it = answers.find(request.url);
    if (it == answers.end())
      return {std::nullopt, net::FetchError{net::FetchErrorCode::transport,
                                            net::HttpError{net::HttpErrorCode::cannotConnect, "Connection refused"}}};
    return {it->second, std::nullopt};
  }
  std::map<std::string, net::FetchResponse> answers;
  std::map<std::string, net::FetchError> errors;
  std::vector<net::FetchRequest> requests;
};

inline net::FetchResponse answer(int status, std::string body,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::FetchResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace vindle::subscriptions::testing
