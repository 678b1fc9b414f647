#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/json.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

// What the tunnel asks of the host's resolver configuration.
struct DnsTakeoverRequest {
  std::string interfaceName;
  int interfaceIndex = 0;
  std::vector<std::string> servers;       // the tunnel's DNS address
  std::vector<std::string> matchDomains;  // [""] means every name
};

// Points the host's resolver at the tunnel and back. `record()` is what must be
// kept in the state file so that a later process can undo a takeover after a
// crash (restoreDnsFromRecord).
class DnsBackend {
 public:
  virtual ~DnsBackend() = default;
  virtual std::string_view name() const = 0;
  virtual std::error_code apply(const DnsTakeoverRequest& request) = 0;
  virtual std::error_code restore() = 0;
  virtual Json record() const = 0;
};

// Does nothing (tests, or a host where the user manages DNS).
std::unique_ptr<DnsBackend> makeNullDnsBackend();

// Link DNS through systemd-resolved on the system bus: the TUN gets the
// tunnel's server and the routing domain "~.". Undone with RevertLink (and by
// resolved itself when the link vanishes).
std::unique_ptr<DnsBackend> makeResolvedDnsBackend();
// True when systemd-resolved answers on the system bus.
bool resolvedIsAvailable();
// True when the resolv.conf at `path` sends lookups to systemd-resolved (a link
// into /run/systemd/resolve/ or its stub address 127.0.0.53): only then does
// link DNS set through resolved reach ordinary programs.
bool resolvConfUsesResolved(const std::filesystem::path& path);

// Swaps `path` (normally /etc/resolv.conf) for one naming the tunnel's server,
// keeping the original (file content or symbolic link) as a backup file in
// `stateDirectory`. Where `path` cannot be replaced (a file bind-mounted over
// it, a read-only directory around a link) the file it leads to is rewritten
// in place instead, and restored in place. Restoring puts the original back
// while the file still holds our nameserver lines, keeping the lines others
// added to it after the original's; a file deleted meanwhile is written
// back, and a newer file from someone else is left alone. Beside the backup
// it keeps its own record (kResolvConfRecordName) for a crash. A failed apply
// leaves no backup behind; its error names resolv.conf and the cause.
std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(std::filesystem::path path, std::filesystem::path stateDirectory,
                                                     TunnelLog* log = nullptr);

// Undoes the resolved link DNS an earlier process set on `ifindex`.
std::error_code revertResolvedLink(int ifindex, TunnelLog& log);

// Undoes a resolv.conf takeover of an earlier process from the record and
// backup it kept in `directory` (its backup directory), both read only when
// they are this user's own in a directory nobody else may write; a record
// refused or malformed is logged and ignored. `path` is the file this helper
// is configured to manage: the record never names it.
std::error_code restoreResolvConfFromOwnRecord(const std::filesystem::path& path,
                                               const std::filesystem::path& directory, TunnelLog& log);

// The "nameserver" addresses of a resolv.conf text, in order.
std::vector<std::string> parseResolvConfServers(std::string_view text);

// The resolvers the host uses before the takeover: systemd-resolved's upstream
// list when it runs, otherwise the resolv.conf at `resolvConfPath`.
std::vector<std::string> readSystemResolvers(const std::filesystem::path& resolvConfPath);

}  // namespace vindle::tunnel
