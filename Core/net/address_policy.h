#pragma once

// Which addresses a request on behalf of outside code (a script) may reach:
// only the open Internet, judged on the resolved address, so that no
// spelling of a name (127.1, 2130706433, a name that resolves to a private
// address, an IPv4 address inside IPv6) reaches this machine or its networks.

#include <sys/socket.h>

#include <string>

namespace vindle::net {

// False for this machine (0/8, 127/8, ::, ::1), its link (169.254/16,
// fe80::/10), private and shared networks (10/8, 172.16/12, 192.168/16,
// 100.64/10, 192.0.0/24, fc00::/7, fec0::/10), multicast and reserved
// ranges (224/4, 240/4, ff00::/8), and for IPv6 forms that carry such an
// IPv4 address (mapped, compatible, NAT64 64:ff9b::/96, 6to4 2002::/16).
// False for families other than IPv4 and IPv6 and for short lengths.
bool isPublicAddress(const sockaddr* address, socklen_t length);
// The same for an address written as text ("93.184.216.34", "2001:db8::1");
// false for text that is not one.
bool isPublicAddressText(const std::string& text);

}  // namespace vindle::net
