// A nearby transfer end over the real Avahi daemon, for the discovery lab:
//   nearby-peer receive NAME             prints "pin <PIN>", stores what arrives, prints "done <n>"
//   nearby-peer send NAME PIN FILE       sends FILE's servers (a JSON array) to the receiver NAME
// Gives up after two minutes (exit 2).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "model/proxy_server.h"
#include "nearby/avahi_discovery.h"
#include "nearby/nearby_transfer_service.h"
#include "storage/server_repository.h"
#include "support/json.h"

namespace {

using namespace vindle;
using Kind = nearby::NearbyPhase::Kind;

// The program's main thread as an executor: tasks run in `runUntil`.
class MainLoop final : public Executor {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
  }
  TimerId postAfter(Duration, Task task) override {
    post(std::move(task));
    return 0;
  }
  void cancel(TimerId) override {}

  bool runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
};

bool settled(const nearby::NearbyPhase& p) { return p.kind == Kind::done || p.kind == Kind::failed; }

int receive(const std::string& name) {
  MainLoop loop;
  nearby::AvahiDiscovery discovery;
  nearby::NearbyTransferService service(loop, discovery);
  service.setDeviceNameOverride(name);
  service.setOnReceive([](std::vector<ProxyServer> servers) {
    storage::ServerRepository::shared().importServers(servers);
  });
  service.startReceiving();
  std::printf("pin %s\n", service.pin().c_str());
  std::fflush(stdout);
  // Wrong PINs are answered and waited through; only an accepted transfer ends the run.
  if (!loop.runUntil([&] { return service.phase().kind == Kind::done; })) return 2;
  std::printf("done %lld\n", static_cast<long long>(service.phase().count));
  return 0;
}

int send(const std::string& name, const std::string& pin, const std::string& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = parseJSON(text);
  if (!json || !json->is_array()) {
    std::fprintf(stderr, "nearby-peer: %s is not a JSON array\n", file.c_str());
    return 2;
  }
  std::vector<ProxyServer> servers;
  for (const auto& item : *json) servers.push_back(ProxyServer::fromJSON(item));

  MainLoop loop;
  nearby::AvahiDiscovery discovery;
  nearby::NearbyTransferService service(loop, discovery);
  service.startBrowsing();
  const nearby::NearbyPeer* target = nullptr;
  auto find = [&] {
    for (const auto& peer : service.peers()) {
      if (peer.name == name) target = &peer;
    }
    return target != nullptr;
  };
  if (!loop.runUntil(find)) return 2;
  std::printf("found %s at %s:%u\n", target->name.c_str(), target->endpoint.host.c_str(), target->endpoint.port);
  service.send(servers, *target, pin);
  if (!loop.runUntil([&] { return settled(service.phase()); })) return 2;
  if (service.phase().kind != Kind::done) {
    std::printf("failed (reason %d) %s\n", static_cast<int>(service.phase().failure), service.phase().detail.c_str());
    return 1;
  }
  std::printf("done %lld\n", static_cast<long long>(service.phase().count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "receive" && argc == 3) return receive(argv[2]);
  if (verb == "send" && argc == 5) return send(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: nearby-peer receive NAME | send NAME PIN FILE\n");
  return 2;
}
