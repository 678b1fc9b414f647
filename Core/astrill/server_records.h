#pragma once

// Pure rules that turn entries of a sign-in reply into saved server records
// and keep saved Astrill servers fresh. A saved server is an Astrill server
// exactly when its providerRef is "astrill:" and its decimal sid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "astrill/login_reply.h"
#include "model/proxy_server.h"
#include "support/date.h"

namespace vindle::astrill {

enum class Transport { udp, tcp };
std::optional<Transport> transportFromText(std::string_view text);
std::string_view transportText(Transport transport);

inline constexpr double kReauthenticationInterval = 3600;
inline constexpr std::string_view kProviderRefPrefix = "astrill:";

bool isOpenWebUsable(const ProvisioningServer& entry, const LoginReply& reply);
// tcp: usable OpenWeb entries; udp: WireGuard entries with an address; both
// sorted by name (case-insensitive, digit runs by value, stable).
std::vector<ProvisioningServer> listedServers(const LoginReply& reply, Transport transport);
// "<userID>:<sessionID><psk>:<sid>"
std::string openWebCredential(const ProvisioningServer& entry, const LoginReply& reply);
// Throws ProvisioningError::invalidResponse for an entry that is not usable.
ProxyServer makeOpenWebServer(const ProvisioningServer& entry, const LoginReply& reply, Date now);
// Name, remark, provider reference and time of a record parsed from an
// authentication's configuration text.
void markWireGuardServer(ProxyServer& record, const ProvisioningServer& entry, Date now);
ProxyServer mergeServer(const ProxyServer& refreshed, const ProxyServer& saved);
std::optional<std::int64_t> astrillSid(const ProxyServer& server);
bool needsReauthentication(const ProxyServer& server, Date now);
// Ordering of server names: -1, 0 or 1.
int compareNames(std::string_view a, std::string_view b);

}  // namespace vindle::astrill
