#pragma once

// An in-memory local network for nearby discovery: every FakeNearbyDiscovery
// on the same FakeNearbyNetwork sees the others' publications, resolved to
// 127.0.0.1. Browse callbacks run on the publishing or browsing thread.

#include <map>
#include <mutex>
#include <string>
#include <list>
#include <optional>
#include <vector>

#include "nearby/nearby_discovery.h"

namespace vindle::testing {

class FakeNearbyNetwork {
 public:
  void set(const void* owner, std::optional<nearby::BrowseResult> published) {
    std::vector<std::pair<nearby::NearbyDiscovery::ResultsHandler, std::vector<nearby::BrowseResult>>> calls;
    {
      std::lock_guard lock(mutex_);
      if (published) {
        published_[owner] = *published;
      } else {
        published_.erase(owner);
      }
      for (auto& [browser, handler] : browsers_) calls.emplace_back(handler, resultsLocked());
    }
    for (auto& [handler, results] : calls) handler(results);
  }
  void browse(const void* owner, nearby::NearbyDiscovery::ResultsHandler handler) {
    std::vector<nearby::BrowseResult> results;
    {
      std::lock_guard lock(mutex_);
      browsers_[owner] = handler;
      results = resultsLocked();
    }
    handler(results);
  }
  void stopBrowsing(const void* owner) {
    std::lock_guard lock(mutex_);
    browsers_.erase(owner);
  }
  // Adds a result that belongs to nobody (a receiver that never answers, say).
  void addForeign(nearby::BrowseResult result) { set(&foreign_.emplace_back(0), std::move(result)); }

 private:
  std::vector<nearby::BrowseResult> resultsLocked() const {
    std::vector<nearby::BrowseResult> out;
    for (auto& [owner, result] : published_) out.push_back(result);
    return out;
  }
  std::mutex mutex_;
  std::map<const void*, nearby::BrowseResult> published_;
  std::map<const void*, nearby::NearbyDiscovery::ResultsHandler> browsers_;
  std::list<int> foreign_;
};

class FakeNearbyDiscovery final : public nearby::NearbyDiscovery {
 public:
  explicit FakeNearbyDiscovery(FakeNearbyNetwork& network) : network_(network) {}
  ~FakeNearbyDiscovery() override {
    unpublish();
    stopBrowsing();
  }

  void publish(const std::string& name, std::uint16_t port, const std::map<std::string, std::string>& txt,
               FailureHandler) override {
    nearby::BrowseResult result{"fake:" + name + ":" + std::to_string(port), name, txt, "127.0.0.1", port};
    network_.set(this, result);
  }
  void unpublish() override { network_.set(this, std::nullopt); }
  void browse(ResultsHandler onResults, FailureHandler) override { network_.browse(this, std::move(onResults)); }
  void stopBrowsing() override { network_.stopBrowsing(this); }

 private:
  FakeNearbyNetwork& network_;
};

}  // namespace vindle::testing
