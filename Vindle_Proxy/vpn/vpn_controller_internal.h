#pragma once

// Helpers shared by the files of the connection controller. Private to it.

#include <string>

namespace vindle::vpn::detail {

// An http or https URL with a host.
bool isWebURL(const std::string& text);

}  // namespace vindle::vpn::detail
