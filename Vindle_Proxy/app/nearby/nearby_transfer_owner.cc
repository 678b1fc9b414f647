#include "app/nearby/nearby_transfer_owner.h"

#include "nearby/avahi_discovery.h"

namespace vindle::app {

namespace {

class OwnedTransfer final : public nearby::NearbyTransfer {
 public:
  explicit OwnedTransfer(Executor& main) : service_(main, discovery_) {}

  void startReceiving() override { service_.startReceiving(); }
  void startBrowsing() override { service_.startBrowsing(); }
  void send(std::vector<ProxyServer> servers, const nearby::NearbyPeer& peer, std::string pin) override {
    service_.send(std::move(servers), peer, std::move(pin));
  }
  void stop() override { service_.stop(); }
  const nearby::NearbyPhase& phase() const override { return service_.phase(); }
  const std::vector<nearby::NearbyPeer>& peers() const override { return service_.peers(); }
  const std::string& pin() const override { return service_.pin(); }
  const std::string& deviceName() const override { return service_.deviceName(); }
  void setOnReceive(std::function<void(std::vector<ProxyServer>)> onReceive) override {
    service_.setOnReceive(std::move(onReceive));
  }
  void setOnChanged(std::function<void()> onChanged) override { service_.setOnChanged(std::move(onChanged)); }

 private:
  nearby::AvahiDiscovery discovery_;  // outlives the service that uses it
  nearby::NearbyTransferService service_;
};

}  // namespace

std::unique_ptr<nearby::NearbyTransfer> makeNearbyTransfer(Executor& main) {
  return std::make_unique<OwnedTransfer>(main);
}

}  // namespace vindle::app
