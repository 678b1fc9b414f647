#include "astrill/server_records.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::astrill {

std::optional<Transport> transportFromText(std::string_view text) {
  if (text == "udp") return Transport::udp;
  if (text == "tcp") return Transport::tcp;
  return std::nullopt;
}

std::string_view transportText(Transport transport) { return transport == Transport::udp ? "udp" : "tcp"; }

bool isOpenWebUsable(const ProvisioningServer& entry, const LoginReply& reply) {
  if (entry.proto != ProvisioningServer::Proto::openWeb || !entry.ip) return false;
  if (entry.version != 4) return false;
  if (entry.programID && !entry.programID->empty()) return false;
  if (std::none_of(entry.ports.begin(), entry.ports.end(), [](std::int64_t p) { return p > 0; })) return false;
  if (!entry.psk || entry.psk->empty()) return false;
  if (!entry.rsaKeyID || !reply.rsaKeys.contains(*entry.rsaKeyID)) return false;
  return reply.userID && !reply.userID->empty();
}

int compareNames(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    char x = ascii::toLower(a[i]), y = ascii::toLower(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

std::vector<ProvisioningServer> listedServers(const LoginReply& reply, Transport transport) {
  std::vector<ProvisioningServer> chosen;
  for (const auto& s : reply.servers) {
    bool take = transport == Transport::tcp ? isOpenWebUsable(s, reply)
                                            : s.proto == ProvisioningServer::Proto::wireGuard && s.ip.has_value();
    if (take) chosen.push_back(s);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const ProvisioningServer& x, const ProvisioningServer& y) {
    return compareNames(x.name, y.name) < 0;
  });
  return chosen;
}

std::string openWebCredential(const ProvisioningServer& entry, const LoginReply& reply) {
  return reply.userID.value_or("") + ":" + reply.sessionID + entry.psk.value_or("") + ":" + std::to_string(entry.sid);
}

ProxyServer makeOpenWebServer(const ProvisioningServer& entry, const LoginReply& reply, Date now) {
  if (!isOpenWebUsable(entry, reply)) throw ProvisioningError(ProvisioningError::Kind::invalidResponse);
  ProxyServer s;
  s.id = Uuid::random();
  s.type = ProxyProtocol::openWeb;
  s.name = entry.name;
  s.host = *entry.ip;
  s.port = *std::find_if(entry.ports.begin(), entry.ports.end(), [](std::int64_t p) { return p > 0; });
  s.uuid = openWebCredential(entry, reply);
  s.publicKey = reply.rsaKeys.at(*entry.rsaKeyID);
  s.remark = "Astrill " + entry.name + " (TCP)";
  s.providerRef = std::string(kProviderRefPrefix) + std::to_string(entry.sid);
  s.lastUpdate = now;
  return s;
}

void markWireGuardServer(ProxyServer& record, const ProvisioningServer& entry, Date now) {
  record.name = entry.name;
  record.remark = "Astrill " + entry.name;
  record.providerRef = std::string(kProviderRefPrefix) + std::to_string(entry.sid);
  record.lastUpdate = now;
}

ProxyServer mergeServer(const ProxyServer& refreshed, const ProxyServer& saved) {
  ProxyServer out = saved;
  out.host = refreshed.host;
  out.port = refreshed.port;
  out.password = refreshed.password;
  out.uuid = refreshed.uuid;
  out.publicKey = refreshed.publicKey;
  out.wgClientIP = refreshed.wgClientIP;
  out.wgPresharedKey = refreshed.wgPresharedKey;
  out.wgHeaderObfuscation = refreshed.wgHeaderObfuscation;
  out.wgCipher = refreshed.wgCipher;
  out.providerRef = refreshed.providerRef;
  out.lastUpdate = refreshed.lastUpdate;
  if (!out.wgDNS) out.wgDNS = refreshed.wgDNS;
  if (!out.wgMTU) out.wgMTU = refreshed.wgMTU;
  return out;
}

std::optional<std::int64_t> astrillSid(const ProxyServer& server) {
  if (!server.providerRef || !server.providerRef->starts_with(kProviderRefPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(*server.providerRef).substr(kProviderRefPrefix.size());
  return parseDecimal(rest);
}

bool needsReauthentication(const ProxyServer& server, Date now) {
  if (!astrillSid(server)) return false;
  if (!server.lastUpdate) return true;
  double elapsed = now.secondsSince(*server.lastUpdate);
  return elapsed >= kReauthenticationInterval || elapsed < 0;
}

}  // namespace vindle::astrill
