// What the engines of one process share, made by the host (vc_services_new)
// and held by each engine it makes. Each piece is defined, made and freed in
// its own folder; this record only holds them, as the engine's record holds
// its parts.
#pragma once

#include <memory>

#include "common/host_settings.h"
#include "common/log.h"
#include "vindlecore/vindlecore.h"

struct vc_interception_services;

namespace vc {
namespace ssh {
class KnownHosts;
}
namespace tls {
class Contexts;
}
struct ResolverService;
struct FakeIpShared;
struct LocalProxyShared;
struct ProbeResults;
struct ServiceDeleter {
  void operator()(ResolverService* resolver) const noexcept;
  void operator()(FakeIpShared* pool) const noexcept;
  void operator()(LocalProxyShared* shared) const noexcept;
  void operator()(ProbeResults* results) const noexcept;
  void operator()(ssh::KnownHosts* hosts) const noexcept;
  void operator()(tls::Contexts* contexts) const noexcept;
  void operator()(vc_interception_services* interception) const noexcept;
};
// The resolver thread and the known-hosts writer hold the sink: each may
// outlast the services by its last line.
using SharedLogSink = std::shared_ptr<const LogSink>;
std::unique_ptr<ResolverService, ServiceDeleter> make_resolver(SharedLogSink log);
std::unique_ptr<FakeIpShared, ServiceDeleter> make_fake_ips();
std::unique_ptr<LocalProxyShared, ServiceDeleter> make_local_proxy_shared();
std::unique_ptr<ProbeResults, ServiceDeleter> make_probe_results();
std::unique_ptr<ssh::KnownHosts, ServiceDeleter> make_known_hosts(SharedLogSink log);
std::unique_ptr<tls::Contexts, ServiceDeleter> make_tls_contexts();
std::unique_ptr<vc_interception_services, ServiceDeleter> make_interception_services();

struct ProcessServices {
  // The host's callback and threshold for the lines of work beside the
  // engines (vc_services_set_log_callback): the resolver thread, standalone
  // probes, the known-hosts writer. First: the pieces below log to it.
  std::shared_ptr<LogSink> log{std::make_shared<LogSink>()};
  // The resolver thread and its answers (names of servers and of DIRECT
  // targets), asked without blocking a loop.
  std::unique_ptr<ResolverService, ServiceDeleter> resolver{make_resolver(log)};
  // The fake-IP pool: one name, one address, whichever loop asked.
  std::unique_ptr<FakeIpShared, ServiceDeleter> fake_ips{make_fake_ips()};
  // The local proxy's listening sockets by address and port, the LAN
  // clients' login tries, and the settings new proxies start with.
  std::unique_ptr<LocalProxyShared, ServiceDeleter> local_proxy{make_local_proxy_shared()};
  // The policy groups' probe results, shared by the engines of one
  // configuration.
  std::unique_ptr<ProbeResults, ServiceDeleter> probe_results{make_probe_results()};
  // The SSH servers' keys trusted on first use (the known-hosts file).
  std::unique_ptr<ssh::KnownHosts, ServiceDeleter> known_hosts{make_known_hosts(log)};
  // The TLS client contexts and trust stores the outbounds' sessions share.
  std::unique_ptr<tls::Contexts, ServiceDeleter> tls_contexts{make_tls_contexts()};
  // The GeoIP and map-local folders the host set.
  HostDirectories directories;
  // Interception's root and leaves, its origin contexts and the script
  // requests awaiting the host's results.
  std::unique_ptr<vc_interception_services, ServiceDeleter> interception{make_interception_services()};
};
using ServicesPtr = std::shared_ptr<ProcessServices>;
}  // namespace vc

struct vc_services {
  vc::ServicesPtr shared{std::make_shared<vc::ProcessServices>()};
};
