// The check after connecting: probes through the tunnel, an automatic
// reconnect to a healthy server when they fail (a few times per
// connection), else a warning while the tunnel stays up.

#include "vpn/controller/vpn_controller.h"
#include "vpn/controller/vpn_controller_internal.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

namespace {

constexpr auto kHealthCheckDelay = 4000ms;
constexpr int kProbeAttempts = 3;
constexpr auto kProbePause = 2000ms;
constexpr auto kProbeTimeout = 10000ms;
constexpr double kAstrillMinimumAge = 120;
constexpr auto kAutoHealPause = 500ms;

}  // namespace

void VPNController::cancelHealthCheck() { healthCheckTask_ = 0; }

void VPNController::cancelProbesInFlight() {
  for (const auto& weak : probeCancels_)
    if (auto cancel = weak.lock()) cancel->store(true);
  probeCancels_.clear();
}

void VPNController::startHealthCheck() {
  cancelHealthCheck();
  std::uint64_t check = ++nextHealthCheck_;
  healthCheckTask_ = check;
  std::optional<std::string> captured = activeServerName_;
  after(std::chrono::duration_cast<std::chrono::milliseconds>(kHealthCheckDelay),
        [this, check, captured] { runHealthCheck(check, captured); });
}

void VPNController::runHealthCheck(std::uint64_t check, std::optional<std::string> capturedName) {
  auto stillWanted = [this, check] {
    return healthCheckCurrent(check) && connectionStatus_ == VPNStatus::connected && expectsProxyTraffic_;
  };
  auto end = [this, check] {
    if (healthCheckCurrent(check)) healthCheckTask_ = 0;
    notify(Change::healthCheckFinished);
  };
  if (!stillWanted()) {
    end();
    return;
  }
  probeTraffic(check, 1, [this, stillWanted, end, capturedName](bool passed) {
    if (!stillWanted()) {
      end();
      return;
    }
    if (passed) {
      log(Level::info, "VPNController: post-connect health check passed — traffic is flowing.");
      if (fallbackMessage_) {
        fallbackMessage_.reset();
        notify(Change::fallbackMessage);
      }
      autoHealsThisConnection_ = 0;
      end();
      return;
    }
    auto warn = [this, capturedName, end] {
      std::string name = capturedName.value_or("The selected server");
      log(Level::error, "VPNController: post-connect health check FAILED — no probe reachable through “" + name +
                            "”. Keeping the tunnel up and warning the user.");
      setLastError(std::nullopt);
      fallbackMessage_ = TrafficWarning{capturedName};
      notify(Change::fallbackMessage);
      end();
    };
    std::optional<ProxyServer> server = activeServer_ ? activeServer_ : defaultServer();
    if (!server) {
      warn();
      return;
    }
    if (autoHealsThisConnection_ >= options_.maxAutoHealsPerConnection) {
      log(Level::info, "VPNController: auto-heal skipped — " + std::to_string(autoHealsThisConnection_) +
                           " attempt(s) already made for this connection");
      warn();
      return;
    }
    autoHeal(*server, [warn, end](bool healed) {
      if (healed) {
        end();
      } else {
        warn();
      }
    });
  });
}

void VPNController::probeTraffic(std::uint64_t check, int attempt, std::function<void(bool)> done) {
  std::vector<std::string> urls;
  for (const auto& url : options_.probeURLs) {
    if (detail::isWebURL(url)) urls.push_back(url);
  }
  struct Attempt {
    std::mutex mutex;
    size_t remaining = 0;
    bool succeeded = false;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  };
  auto state = std::make_shared<Attempt>();
  state->remaining = urls.size();
  // The teardown cancels what is still in flight.
  std::erase_if(probeCancels_, [](const auto& cancel) { return cancel.expired(); });
  probeCancels_.push_back(state->cancel);
  auto attemptDone = [this, check, attempt, done](bool ok) {
    if (ok) {
      done(true);
    } else if (!healthCheckCurrent(check)) {
      done(false);
    } else if (attempt < kProbeAttempts) {
      after(std::chrono::duration_cast<std::chrono::milliseconds>(kProbePause),
            [this, check, attempt, done] { probeTraffic(check, attempt + 1, done); });
    } else {
      done(false);
    }
  };
  if (urls.empty()) {
    attemptDone(false);
    return;
  }
  for (const auto& url : urls) {
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "VindleProxy-HealthCheck"}};
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
    // The answer comes on the web client's thread, maybe after the
    // controller has gone: it touches only what it holds, and the main queue.
    services_.web.fetch(request, state->cancel,
                        [main = &services_.main, state, attemptDone, alive = alive_](net::HttpResult result) {
                          bool ok = result.response && result.response->status >= 200 &&
                                    result.response->status <= 399;
                          bool last = false;
                          {
                            std::lock_guard lock(state->mutex);
                            if (ok && !state->succeeded) {
                              state->succeeded = true;
                              state->cancel->store(true);
                            }
                            last = --state->remaining == 0;
                          }
                          if (last) {
                            main->post([state, attemptDone, alive] {
                              if (*alive) attemptDone(state->succeeded);
                            });
                          }
                        });
  }
}

void VPNController::autoHeal(const ProxyServer& server, std::function<void(bool)> done) {
  if (!astrillServerID(server)) {
    done(false);
    return;
  }
  if (server.lastUpdate && now().secondsSince(*server.lastUpdate) < kAstrillMinimumAge) {
    done(false);
    return;
  }
  log(Level::info, "VPNController: no traffic on Astrill “" + server.name + "” — re-authenticating and reconnecting.");
  ++autoHealsThisConnection_;
  isAutoHealing_ = true;
  disconnect();
  after(std::chrono::duration_cast<std::chrono::milliseconds>(kAutoHealPause), [this, server, done] {
    services_.providerSession.reauthenticate(
        server, true, now(),
        [this, main = &services_.main, server, done, alive = alive_](ProviderSession::Result result) {
          main->post([this, server, done, alive, result = std::move(result)] {
            if (!*alive) return;
            if (auto* refreshed = std::get_if<ProxyServer>(&result)) {
              healTarget_ = *refreshed;
            } else {
              log(Level::error, "VPNController: Astrill re-auth failed: " + std::get<std::string>(result));
              healTarget_ = server;
            }
            connect([this, done] {
              isAutoHealing_ = false;
              healTarget_.reset();
              done(true);
            });
          });
        });
  });
}

// -- on-demand rules ----------------------------------------------------------

}  // namespace vindle::vpn
