#pragma once

// The words for what the connection controller reports, shared by the
// application and the command line (both show the same sentences). No Qt:
// the application wraps them where it shows them.

#include <string>
#include <string_view>

#include "vpn/controller/vpn_notices.h"

namespace vindle::vpn {

std::string problemText(const ConnectionProblem& problem);
std::string trafficWarningText(const TrafficWarning& warning);
// The address itself on success, else what went wrong; `failureText` words
// a failed request kept as text (the application's and the command line's
// own words for the HTTP client's failures).
std::string connectivityText(const ConnectivityResult& result, std::string (*failureText)(std::string_view stored));

}  // namespace vindle::vpn
