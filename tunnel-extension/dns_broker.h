#pragma once

// The resolv.conf takeover for a helper that runs as its service user: root
// is needed to rewrite /etc/resolv.conf, and nothing else the helper does
// needs it. Before the switch the helper forks a small process that keeps
// root (with only the file capabilities it needs) and does exactly one thing:
// apply and restore the resolv.conf takeover on request. The helper's own
// process, which parses the network and runs the engine, keeps only
// CAP_NET_ADMIN.
//
// The two talk over a SOCK_SEQPACKET pair, one JSON object per record:
//   {"op": "apply", "interfaceName": s, "interfaceIndex": n, "servers": [s],
//    "matchDomains": [s]}            -> {"error": errno, "record": {...}}
//   {"op": "restore"}                -> {"error": errno, "record": {...}}
//   {"op": "record"}                 -> {"error": 0, "record": {...}}
// "record" is the backend's state-file record (see DnsBackend::record). When
// the helper goes away (its end closes, a crash or kill -9 included), the
// privileged process restores what it applied and exits, so the machine's
// resolver never keeps pointing at a dead tunnel.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "dns_takeover.h"

namespace vindle::tunnel {

using DnsBackendFactory = std::function<std::unique_ptr<DnsBackend>()>;

struct DnsBroker {
  pid_t pid = -1;
  // Backends that ask the privileged process (one in use at a time).
  DnsBackendFactory factory;
};

// Forks the privileged process for the resolv.conf takeover of `path`, with
// its backup in brokerBackupDirectory(stateDirectory) (made 0700 when
// missing; refused unless root's own and closed to others). Call it as root
// while the process has one thread, before the identity switch.
DnsBroker startResolvConfBroker(const std::filesystem::path& path, const std::filesystem::path& stateDirectory,
                                std::error_code& error);

// "<state directory>-dns": beside the state directory, which the service
// user owns, so that only root writes there.
std::filesystem::path brokerBackupDirectory(const std::filesystem::path& stateDirectory);

// The privileged side's loop on `fd` with `backend` (exposed for tests):
// returns when the other end closes, after restoring.
void serveDnsBroker(int fd, DnsBackend& backend);

}  // namespace vindle::tunnel
