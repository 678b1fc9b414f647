#pragma once

// The address a person types on another device of the local network: the
// IPv4 address of the interface that carries the default route.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::lan {

// The interface of the first up IPv4 default route in /proc/net/route text.
std::string defaultRouteInterface(std::string_view procNetRoute);
// Of (interface, IPv4 address) pairs: the first address of `interface`,
// else "127.0.0.1".
std::string shownHost(const std::string& interface, const std::vector<std::pair<std::string, std::string>>& addresses);
// Both read from this machine.
std::string shownHostOfThisMachine();

}  // namespace vindle::lan
