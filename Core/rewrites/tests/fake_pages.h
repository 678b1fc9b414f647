#pragma once

// Serves documents by URL without a network; anything else is a 404.

#include <map>
#include <string>

#include "net/subscription_networking.h"

namespace vindle::rewrites {

class FakePages final : public net::SubscriptionNetworking {
 public:
  net::FetchResult data(const net::FetchRequest& request) override {
    ++fetches;
    lastCap = request.maxBodyBytes;
    net::FetchResponse response;
    response.finalURL = request.url;
    auto it = pages.find(request.url);
    response.status = it == pages.end() ? 404 : 200;
    if (it != pages.end()) response.body = it->second;
    return {response, std::nullopt};
  }
  std::map<std::string, std::string> pages;
  int fetches = 0;
  std::size_t lastCap = 0;
};

}  // namespace vindle::rewrites
