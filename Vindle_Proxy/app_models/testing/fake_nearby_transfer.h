#pragma once

// A transfer service that holds the state a test or the gallery gives it and
// records what the screens ask of it.

#include <functional>
#include <string>
#include <vector>

#include "model/proxy_server.h"
#include "nearby/nearby_transfer_service.h"

namespace vindle::testing {

using nearby::NearbyPeer;
using nearby::NearbyPhase;

// Holds the state a test gives it and records what the screens ask.
class FakeNearbyTransfer final : public vindle::nearby::NearbyTransfer {
 public:
  void startReceiving() override {
    ++receiving;
    pin_ = nextPin;
    set(NearbyPhase::of(NearbyPhase::Kind::advertising));
  }
  void startBrowsing() override {
    ++browsing;
    peers_.clear();
    set(NearbyPhase::of(NearbyPhase::Kind::browsing));
  }
  void send(std::vector<ProxyServer> servers, const NearbyPeer& peer, std::string pin) override {
    sent.push_back({servers.size(), peer.name, pin});
    set(NearbyPhase::of(NearbyPhase::Kind::connecting));
  }
  void stop() override {
    ++stops;
    if (phase_.kind != NearbyPhase::Kind::done) set(NearbyPhase::of(NearbyPhase::Kind::idle));
  }
  const NearbyPhase& phase() const override { return phase_; }
  const std::vector<NearbyPeer>& peers() const override { return peers_; }
  const std::string& pin() const override { return pin_; }
  const std::string& deviceName() const override { return name_; }
  void setOnReceive(std::function<void(std::vector<ProxyServer>)> f) override { onReceive = std::move(f); }
  void setOnChanged(std::function<void()> f) override { onChanged_ = std::move(f); }

  void set(NearbyPhase phase) {
    phase_ = std::move(phase);
    if (onChanged_) onChanged_();
  }
  void setPeers(std::vector<std::string> names) {
    peers_.clear();
    for (auto& n : names) peers_.push_back({"id-" + n + std::to_string(peers_.size()), n, {"10.0.0.1", 1}});
    if (onChanged_) onChanged_();
  }

  struct Sent {
    std::size_t count;
    std::string peer;
    std::string pin;
  };
  std::vector<Sent> sent;
  int receiving = 0, browsing = 0, stops = 0;
  std::string nextPin = "042117";
  std::function<void(std::vector<ProxyServer>)> onReceive;

 private:
  NearbyPhase phase_;
  std::vector<NearbyPeer> peers_;
  std::string pin_;
  std::string name_ = "Study desk";
  std::function<void()> onChanged_;
};

}  // namespace vindle::testing
