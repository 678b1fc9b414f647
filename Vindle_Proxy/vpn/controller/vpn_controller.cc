#include "vpn/controller/vpn_controller.h"

// The controller's own state: observers, the published values and the
// helpers the other vpn_controller_*.cc files share. The texts for what it
// reports live with the application and the command line (vpn_texts/).

#include "storage/app_logger.h"
#include "storage/settings_store.h"
#include "support/text.h"
#include "support/url.h"
#include "vpn/controller/vpn_controller_internal.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

bool detail::isWebURL(const std::string& text) {
  auto url = parseURL(text);
  if (!url || !url->hasAuthority || url->percentEncodedHost.empty()) return false;
  std::string scheme = ascii::toLower(url->scheme);
  return scheme == "http" || scheme == "https";
}

void detail::writeServerFields(Json& object, const ProxyServer& server) {
  object["serverId"] = server.id.string();
  object["serverHost"] = server.host;
  object["serverPort"] = server.port;
  object["serverType"] = rawValue(server.type);
}

void AppVPNLog::log(Level level, std::string_view category, std::string_view message) {
  const storage::Logger& logger = category == "Network" ? storage::AppLogger::network : storage::AppLogger::vpn;
  switch (level) {
    case Level::debug: storage::AppLogger::debug(message, logger); break;
    case Level::info: storage::AppLogger::info(message, logger); break;
    case Level::error: storage::AppLogger::error(message, logger); break;
  }
}

VPNController::VPNController(VPNControllerServices services, VPNControllerOptions options)
    : services_(services), options_(std::move(options)) {
  // The stored mode is taken as it is: nothing is written back.
  if (auto stored = globalRoutingModeFromRawValue(services_.store.globalRoutingMode())) globalRoutingMode_ = *stored;
  if (options_.loadAtStart) services_.main.post(onMain([this] { loadManager(); }));
}

VPNController::~VPNController() {
  *alive_ = false;
  cancelProbesInFlight();
  services_.connection.setStatusObserver(nullptr);
}

VPNController::Done VPNController::onMain(Done task) {
  return [alive = alive_, task = std::move(task)] {
    if (*alive) task();
  };
}

void VPNController::after(std::chrono::milliseconds delay, Done task) {
  services_.main.postAfter(delay, onMain(std::move(task)));
}

Date VPNController::now() const { return Date::fromTimePoint(services_.clock.now()); }

void VPNController::log(Level level, std::string_view message) const { services_.log.log(level, "VPN", message); }

void VPNController::notify(Change change) {
  auto observers = observers_;
  for (const auto& observer : observers) observer(change);
}

void VPNController::setLastError(std::optional<ConnectionProblem> problem) {
  lastError_ = std::move(problem);
  notify(Change::lastError);
}

void VPNController::setLoading(bool loading) {
  isLoading_ = loading;
  notify(Change::isLoading);
}

double VPNController::connectedDuration() const {
  if (!connectedDate_ || connectionStatus_ != VPNStatus::connected) return 0;
  return std::chrono::duration<double>(services_.clock.now() - *connectedDate_).count();
}

// -- routing mode -----------------------------------------------------------

bool VPNController::setGlobalRoutingMode(GlobalRoutingMode mode) {
  GlobalRoutingMode previous = globalRoutingMode_;
  globalRoutingMode_ = mode;
  const bool stored = globalRoutingModeDidSet(previous);
  if (!stored) globalRoutingMode_ = previous;
  notify(Change::globalRoutingMode);
  return stored;
}

bool VPNController::globalRoutingModeDidSet(GlobalRoutingMode previous) {
  if (previous == globalRoutingMode_) return true;
  if (!services_.store.setGlobalRoutingMode(std::string(rawValue(globalRoutingMode_)))) {
    log(Level::error, "VPNController: the routing mode " + std::string(rawValue(globalRoutingMode_)) +
                          " could not be stored; it stays " + std::string(rawValue(previous)));
    return false;
  }
  services_.main.post(onMain([this] { reloadTunnel(); }));
  return true;
}

// -- provider messages ------------------------------------------------------

}  // namespace vindle::vpn
