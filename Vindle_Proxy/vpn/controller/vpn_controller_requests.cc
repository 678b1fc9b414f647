// What the controller asks of the running tunnel (statistics, smart DNS,
// reloads, on-demand rules) and the connectivity test through it.

#include "storage/config_repository.h"
#include "support/text.h"
#include "support/url.h"
#include "vpn/controller/vpn_controller.h"
#include "vpn/controller/vpn_controller_internal.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

// How long the connectivity test through the tunnel may take.
constexpr auto kConnectivityTimeout = 10000ms;

void VPNController::fetchStats(std::function<void(std::optional<TunnelError>, std::optional<std::string>)> done) {
  if (!manager_ || services_.connection.status() != VPNStatus::connected) {
    done(std::nullopt, std::nullopt);
    return;
  }
  services_.connection.sendProviderMessage(
      "stats", [done](std::optional<TunnelError> error, std::optional<std::string> reply) {
        if (error) {
          done(std::move(error), std::nullopt);
        } else if (reply && isValidUTF8(*reply)) {
          done(std::nullopt, std::move(reply));
        } else {
          done(std::nullopt, std::nullopt);
        }
      });
}

void VPNController::applySmartDNS(std::function<void(bool)> done) {
  if (!manager_ || services_.connection.status() != VPNStatus::connected) {
    done(false);
    return;
  }
  services_.connection.sendProviderMessage("smartdns",
                                           [done](std::optional<TunnelError> error, std::optional<std::string> reply) {
                                             done(!error && reply && *reply == "ok");
                                           });
}

void VPNController::reloadTunnel(Done done) {
  if (manager_ && services_.connection.status() == VPNStatus::connected) {
    services_.connection.sendProviderMessage("reload", nullptr);
  }
  if (done) done();
}

// -- preferences ------------------------------------------------------------

void VPNController::applyOnDemand(bool enabled, OnDemandOptions options,
                                  std::function<void(std::optional<std::string>)> done) {
  if (!manager_) {
    done(std::string(errorDescription(VPNError::managerNotLoaded)));
    return;
  }
  manager_->onDemandEnabled = enabled;
  std::vector<OnDemandRule> rules;
  if (enabled) {
    if (auto active = services_.configs.activeConfigID()) {
      for (const auto& entry : services_.configs.entries()) {
        if (entry.id != *active) continue;
        const auto& domains = entry.configuration.general.onDemand.domainRules;
        if (!domains.empty()) rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::any, domains});
        break;
      }
    }
    switch (options) {
      case OnDemandOptions::all:
        rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::any, {}});
        break;
      case OnDemandOptions::wifiOnly:
        rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::wifi, {}});
        rules.push_back({OnDemandRule::Action::disconnect, OnDemandRule::Interface::any, {}});
        break;
      case OnDemandOptions::cellularOnly:
        rules.push_back({OnDemandRule::Action::disconnect, OnDemandRule::Interface::any, {}});
        break;
    }
  }
  manager_->onDemandRules = std::move(rules);
  if (auto error = services_.preferences.save(*manager_)) {
    done(error->message);
    return;
  }
  std::string reason;
  if (!services_.preferences.loadAll(reason)) {
    done(reason);
    return;
  }
  done(std::nullopt);
}

// -- connectivity test ----------------------------------------------------------

void VPNController::runConnectivityTest(std::function<void(ConnectivityResult)> done) {
  auto network = [this](Level level, std::string_view message) { services_.log.log(level, "Network", message); };
  const std::string& url = options_.connectivityTestURL;
  if (!detail::isWebURL(url)) {
    network(Level::error, "Connectivity test: invalid URL");
    done(ConnectivityResult{ConnectivityResult::Kind::invalidURL, {}, 0});
    return;
  }
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "curl/8.0"}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectivityTimeout);
  network(Level::info, "Connectivity test: requesting " + url);
  services_.web.fetch(request, nullptr, [main = &services_.main, done, network, alive = alive_](net::HttpResult result) {
    main->post([done, network, alive, result = std::move(result)] {
      if (!*alive) return;
      if (result.error) {
        if (result.error->code == net::HttpErrorCode::timedOut) {
          network(Level::error, "Connectivity test: timed out after 10s");
          done(ConnectivityResult{ConnectivityResult::Kind::timedOut, {}, 0});
        } else if (result.error->code == net::HttpErrorCode::badResponse) {
          network(Level::error, "Connectivity test: non-HTTP response");
          done(ConnectivityResult{ConnectivityResult::Kind::notHTTP, {}, 0});
        } else {
          network(Level::error, "Connectivity test: " + result.error->logLine());
          done(ConnectivityResult{ConnectivityResult::Kind::failed, result.error->stored(), 0});
        }
        return;
      }
      int status = result.response->status;
      if (status != 200) {
        network(Level::error, "Connectivity test: HTTP " + std::to_string(status));
        done(ConnectivityResult{ConnectivityResult::Kind::httpStatus, {}, status});
        return;
      }
      std::string body(ascii::trim(unicode::repairedUTF8(result.response->body)));
      if (body.empty()) {
        network(Level::error, "Connectivity test: empty response body");
        done(ConnectivityResult{ConnectivityResult::Kind::emptyAnswer, {}, 0});
        return;
      }
      network(Level::info, "Connectivity test: success — IP " + body);
      done(ConnectivityResult{ConnectivityResult::Kind::address, body, 0});
    });
  });
}

}  // namespace vindle::vpn
