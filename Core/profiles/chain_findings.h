#pragma once

// What an imported profile's chains cannot do: relay groups and servers that
// name a "dialer-proxy". The engine refuses such a chain when a connection
// asks for it (never reaching a later hop directly instead); these findings
// say so at import, naming the group or server and the reason.

#include <optional>
#include <vector>

#include "clash/config_diagnostic.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"

namespace vindle::profiles {

// Why a server cannot follow another hop in a chain, where every later hop
// runs inside the stream of the one before it.
enum class LaterHopProblem {
  usesTLS,        // TLS, REALITY or ShadowTLS: only the first hop may
  ownConnection,  // a protocol over QUIC or UDP, or one keeping a session of its own
  transport,      // a transport or plugin other than plain TCP, WebSocket, HTTPUpgrade, simple-obfs
  protocol,       // a protocol with no client that can run inside a chain
};
std::optional<LaterHopProblem> laterHopProblem(const ProxyServer& server);

// Findings of the relay groups among `groups` and of the servers that name
// a dialer, against the profile's servers and groups.
std::vector<ConfigDiagnostic> chainFindings(const std::vector<ProxyServer>& servers,
                                            const std::vector<PolicyGroup>& groups);

}  // namespace vindle::profiles
