#include "vpn_texts/vpn_texts.h"

namespace vindle::vpn {

std::string problemText(const ConnectionProblem& problem) {
  using Kind = ConnectionProblem::Kind;
  switch (problem.kind) {
    case Kind::helperActivationFailed: return problem.detail;
    case Kind::helperNeedsApproval:
      return "Allow Vindle Proxy to install its tunnel helper when your system asks for an administrator password, "
             "then try again.";
    case Kind::helperNeedsRelogin:
      return "Log out and back in to finish installing the Vindle Proxy tunnel helper (your account joined the "
             "“vindleproxy” group).";
    case Kind::helperFailed: return problem.detail;
    case Kind::helperNotReady: return "The Vindle Proxy tunnel helper is not ready yet. Try again in a moment.";
    case Kind::configurationLoadFailed: return "Failed to load VPN configuration: " + problem.detail;
    case Kind::tunnelBlocked:
      return "Your system blocked the VPN. Make sure your account is in the “vindleproxy” group (log out and back in "
             "after joining it) and that the Vindle Proxy tunnel helper is running, then click Connect again.";
    case Kind::startFailed: return "Couldn’t start the VPN: " + problem.detail;
  }
  return problem.detail;
}

std::string trafficWarningText(const TrafficWarning& warning) {
  return "Connected to “" + warning.serverName.value_or("The selected server") +
         "”, but Vindle Proxy couldn’t confirm internet traffic is flowing. If pages don’t load, try a different "
         "server.";
}

std::string connectivityText(const ConnectivityResult& result, std::string (*failureText)(std::string_view stored)) {
  using Kind = ConnectivityResult::Kind;
  switch (result.kind) {
    case Kind::address: return result.detail;
    case Kind::invalidURL: return "Invalid test URL";
    case Kind::timedOut: return "Test timed out";
    case Kind::notHTTP: return "Connectivity failed";
    case Kind::failed: return "Test failed: " + failureText(result.detail);
    case Kind::httpStatus: return "Connectivity failed (HTTP " + std::to_string(result.status) + ")";
    case Kind::emptyAnswer: return "No response";
  }
  return "Connectivity failed";
}

}  // namespace vindle::vpn
