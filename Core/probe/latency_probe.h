#pragma once

// How quickly a server answers: a TCP connect, an ICMP echo, or an HTTP
// request sent through the server by the engine. Every call blocks its
// thread until the answer or the deadline (monotonic clock) and returns a
// value; nothing throws. TCP and ICMP probes leave outside the tunnel: the
// socket carries the engine's bypass mark (or is bound to the uplink).
// The ICMP probe uses an unprivileged ICMP datagram socket (Linux "ping
// sockets", allowed by net.ipv4.ping_group_range); no raw socket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::probe {

enum class LatencyProbeMode { tcp, icmp, proxyGET, proxyHEAD };
enum class LatencyProbeFailure { timedOut, refused, unresolved, unsupported, cancelled };

std::string_view modeName(LatencyProbeMode mode);
std::optional<LatencyProbeMode> modeFromName(std::string_view name);
std::string_view failureName(LatencyProbeFailure failure);
inline bool isProxy(LatencyProbeMode mode) {
  return mode == LatencyProbeMode::proxyGET || mode == LatencyProbeMode::proxyHEAD;
}

struct LatencyProbeResult {
  LatencyProbeMode mode = LatencyProbeMode::tcp;
  std::optional<std::int64_t> latencyMs;
  std::optional<LatencyProbeFailure> failure;

  static LatencyProbeResult success(LatencyProbeMode mode, std::int64_t ms) { return {mode, ms, std::nullopt}; }
  static LatencyProbeResult failed(LatencyProbeMode mode, LatencyProbeFailure why) { return {mode, std::nullopt, why}; }
  bool operator==(const LatencyProbeResult&) const = default;
};

struct LatencyProbeTarget {
  std::string id;
  std::string host;
  int port = 0;
  static constexpr std::string_view kDefaultHost = "www.example.com";
  static constexpr int kDefaultPort = 80;
  bool operator==(const LatencyProbeTarget&) const = default;
};

// Where a probe's socket leaves: the bypass mark (SO_MARK, needs
// CAP_NET_ADMIN; skipped when not allowed) or an interface (SO_BINDTODEVICE).
struct ProbeRoute {
  std::uint32_t mark = 0;
  std::string device;
};

// The route of the application's and the command line's probes: they run
// outside the helper, without the mark its policy routing honours, so an
// IPv4 probe to a public address is bound to the device of the main table's
// default route instead; through the tunnel device the helper's own stack
// would accept the connection at once, whatever the far end.
ProbeRoute defaultProbeRoute();
// The device of the lowest-metric default route in the text of
// /proc/net/route; empty without one.
std::string defaultRouteDevice(std::string_view procNetRoute);

// The engine's standalone HTTP probe (vc_probe_http's shape).
using HttpProbeFunction = std::function<std::int32_t(const char* configJSON, const char* host, std::uint16_t port,
                                                     std::int32_t method, std::int32_t timeoutMs,
                                                     std::uint64_t* latencyUs)>;

using Seconds = std::chrono::duration<double>;

class LatencyProbe {
 public:
  static constexpr Seconds kDefaultTimeout{3.0};
  static constexpr int kDefaultConcurrency = 8;

  static LatencyProbeResult probe(const std::string& host, int port, LatencyProbeMode mode, Seconds timeout,
                                  const ProbeRoute& route = {});
  static LatencyProbeResult icmpProbe(const std::string& host, Seconds timeout, const ProbeRoute& route = {});
  static LatencyProbeResult tcpProbe(const std::string& host, int port, Seconds timeout, const ProbeRoute& route = {});
  static std::optional<std::int64_t> tcpLatency(const std::string& host, int port, Seconds timeout,
                                                const ProbeRoute& route = {});
  // The proxy modes send an HTTP request to target host:port through the
  // server that `outboundJSON` describes; tcp and icmp measure host:port.
  static LatencyProbeResult probeServer(const std::string& outboundJSON, const std::string& host, int port,
                                        LatencyProbeMode mode, Seconds timeout, const std::string& targetHost,
                                        int targetPort, const HttpProbeFunction& http = {},
                                        const ProbeRoute& route = {});
  // At most `concurrency` probes at once (at least one); keyed by target id.
  static std::map<std::string, LatencyProbeResult> probeAll(const std::vector<LatencyProbeTarget>& targets,
                                                            LatencyProbeMode mode, Seconds timeout, int concurrency,
                                                            const ProbeRoute& route = {});
};

// The echo request (type 8 or 128, identifier 0, sequence 1, the payload),
// and whether a received datagram is the echo reply carrying `payload`
// (with or without a leading IPv4 header).
std::vector<std::uint8_t> icmpEchoRequest(bool ipv6, const std::uint8_t (&payload)[16]);
bool icmpReplyMatches(bool ipv6, const std::uint8_t* data, size_t size, const std::uint8_t (&payload)[16]);

}  // namespace vindle::probe
