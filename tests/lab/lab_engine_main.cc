// Test-only host for the tunnel lab: opens a TUN device in the current
// network namespace, hands it to the engine (which reads and writes it on its
// loop thread) and runs the engine on a configuration file until
// SIGINT/SIGTERM or --seconds.
//
//   vindle-lab-engine --config FILE [--seconds N] [--tun-name NAME] [--tun-netns PATH]
//                     [--tun-mtu N] [--queues N] [--log-level LEVEL] [--log-file FILE]
//                     [--dns-forward-tcp ADDRESS]
//                     [--dns-forward-doh URL [--dns-ca PEM]]
//                     [--mitm-root DER --mitm-key DER --mitm-host HOST]
//   vindle-lab-engine --config FILE --probe-tcp [--timeout MS]
//   vindle-lab-engine --config FILE --probe-http HOST PORT METHOD [--timeout MS]
//
// With --tun-netns the device is created inside that network namespace while
// the engine's own sockets stay in the namespace the program runs in.
//
// With --queues N (above 1) the device has N queues and N engines run, one
// per queue, with the same configuration and one name cache.
//
// Like the real host it resolves names for the engine (real-IP requests, on
// the system resolver of its namespace), hands the engine the resolvers of
// its resolv.conf, and with --dns-forward-tcp answers DNS-forward requests by
// asking that server over TCP (standing in for an encrypted resolver), or with
// --dns-forward-doh through the smart resolver with that DoH upstream.
//
// With --mitm-root the engine decrypts HTTPS to HOST (on port 443) with that
// root certificate and key (DER files), as the helper does with its stored root.
//
// Prints "READY <tun-name>" on stdout once the engine runs; engine log lines
// go to stderr, from debug up unless --log-level (trace, debug, info, warning,
// error) names another threshold: the labs read debug lines, benchmarks run
// the engine at the helper's own default (info). With --log-file they go to
// FILE instead, the way the helper files them (its file logger, each line as
// "[C-CORE/<LEVEL>] <text>"), so that a benchmark pays what the product pays
// for its lines. The probe modes run one standalone probe of the configuration
// and print "PROBE rc=<code> us=<latency>".
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <errno.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns/smart_dns_resolver.h"
#include "dns_takeover.h"
#include "enginehost/engine_log_line.h"
#include "packet_bridge.h"
#include "storage/file_logger.h"
#include "tun_device.h"
#include "vindlecore/vindlecore.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

std::string g_mitm_host;
int32_t intercept_host(void*, const char* host, uint16_t port) {
  return port == 443 && host != nullptr && g_mitm_host == host ? 1 : 0;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines carry the wall-clock time so that the lab can time the engine's steps.
void log_line(void*, int32_t level, const char* text) {
  if (level < 1) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  fprintf(stderr, "%d %s @%lld.%06ld\n", level, text, static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
}

// Lines filed as the helper files them (--log-file).
std::unique_ptr<vindle::storage::FileLogger> g_file_log;
void file_line(void*, int32_t level, const char* text) {
  if (level < 1) return;
  vindle::enginehost::EngineFileLine line = vindle::enginehost::engineFileLine(level, text);
  g_file_log->log(line.text, line.level);
}

// Real-IP requests: resolved off the engine's thread, answered into its cache.
void resolve_name(void* cache, const char* name, int32_t) {
  std::thread([host = std::string(name), cache = static_cast<vc_name_cache_t*>(cache)] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    std::string v4, v6;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
      for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (ai->ai_family == AF_INET && v4.empty())
          v4 = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        else if (ai->ai_family == AF_INET6 && v6.empty())
          v6 = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
      }
      freeaddrinfo(res);
    }
    if (v4.empty() && v6.empty()) vc_dns_cache_put_failed(cache, host.c_str());
    else
      vc_dns_cache_put(cache, host.c_str(), v4.empty() ? nullptr : v4.c_str(), v6.empty() ? nullptr : v6.c_str(), 60);
  }).detach();
}

// A log threshold by name; -1 for a name that is none.
int level_named(const std::string& name) {
  static const char* const kNames[] = {"trace", "debug", "info", "warning", "error"};
  for (int level = VC_LOG_TRACE; level <= VC_LOG_ERROR; ++level)
    if (name == kNames[level]) return level;
  return -1;
}

std::string g_forward_server;
std::unique_ptr<vindle::dns::SmartDNSResolver> g_doh;

bool read_exact(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, out, n);
    if (r <= 0) return false;
    out += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// DNS-forward requests: the query over TCP to the configured server.
void forward_query(void* ud, uint32_t id, const char*, const uint8_t* query, uint16_t length) {
  auto* engine = static_cast<vc_engine_t*>(ud);
  if (g_doh) {
    auto answered = [engine, id](std::optional<vindle::dns::Bytes> answer) {
      fprintf(stderr, "[lab] DoH forward id=%u answered %zu bytes\n", id, answer ? answer->size() : 0);
      vc_dns_forward_complete(engine, id, answer ? answer->data() : nullptr, answer ? answer->size() : 0);
    };
    g_doh->forwardQuery(vindle::dns::Bytes(query, query + length), answered);
    return;
  }
  std::vector<uint8_t> framed = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  framed.insert(framed.end(), query, query + length);
  std::thread([engine, id, framed = std::move(framed)] {
    std::vector<uint8_t> answer;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t len[2];
    if (fd >= 0 && inet_pton(AF_INET, g_forward_server.c_str(), &sa.sin_addr) == 1 &&
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::write(fd, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size()) && read_exact(fd, len, 2)) {
      answer.resize(static_cast<size_t>((len[0] << 8) | len[1]));
      if (!read_exact(fd, answer.data(), answer.size())) answer.clear();
    }
    if (fd >= 0) close(fd);
    vc_dns_forward_complete(engine, id, answer.empty() ? nullptr : answer.data(), answer.size());
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  std::string tun_name = "vlab%d";
  std::string tun_netns;
  int seconds = 600;
  int tun_mtu = 0;
  int queues = 1;
  std::string probe, probe_host;
  std::string doh_url, doh_ca;
  int probe_port = 0, probe_method = 0, probe_timeout = 3000;
  std::string mitm_root, mitm_key;
  int log_level = VC_LOG_DEBUG;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) config_path = argv[++i];
    else if (a == "--probe-tcp") probe = "tcp";
    else if (a == "--probe-http" && i + 3 < argc) {
      probe = "http";
      probe_host = argv[++i];
      probe_port = atoi(argv[++i]);
      probe_method = atoi(argv[++i]);
    } else if (a == "--timeout" && i + 1 < argc) probe_timeout = atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = atoi(argv[++i]);
    else if (a == "--tun-name" && i + 1 < argc) tun_name = argv[++i];
    else if (a == "--tun-netns" && i + 1 < argc) tun_netns = argv[++i];
    else if (a == "--tun-mtu" && i + 1 < argc) tun_mtu = atoi(argv[++i]);
    else if (a == "--queues" && i + 1 < argc) queues = atoi(argv[++i]);
    else if (a == "--log-level" && i + 1 < argc && (log_level = level_named(argv[++i])) >= 0) continue;
    else if (a == "--log-file" && i + 1 < argc) g_file_log = std::make_unique<vindle::storage::FileLogger>(argv[++i]);
    else if (a == "--dns-forward-tcp" && i + 1 < argc) g_forward_server = argv[++i];
    else if (a == "--dns-forward-doh" && i + 1 < argc) doh_url = argv[++i];
    else if (a == "--dns-ca" && i + 1 < argc) doh_ca = argv[++i];
    else if (a == "--mitm-root" && i + 1 < argc) mitm_root = read_all(argv[++i]);
    else if (a == "--mitm-key" && i + 1 < argc) mitm_key = read_all(argv[++i]);
    else if (a == "--mitm-host" && i + 1 < argc) g_mitm_host = argv[++i];
    else {
      fprintf(stderr, "usage: %s --config FILE [--seconds N] [--tun-name NAME] [--log-level LEVEL]\n", argv[0]);
      return 2;
    }
  }
  std::ifstream in(config_path);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", config_path.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();

  if (!probe.empty()) {
    uint64_t latency = 0;
    vc_services_t* lines = vc_services_new();
    vc_services_set_log_callback(lines, g_file_log ? file_line : log_line, nullptr, log_level);
    int32_t rc = probe == "tcp" ? vc_probe_tcp(lines, text.str().c_str(), probe_timeout, 0, &latency)
                                : vc_probe_http(lines, text.str().c_str(), probe_host.c_str(),
                                                static_cast<uint16_t>(probe_port), probe_method, probe_timeout,
                                                0, &latency);
    vc_services_free(lines);
    printf("PROBE rc=%d us=%llu\n", rc, static_cast<unsigned long long>(latency));
    return 0;
  }

  int home = -1;
  if (!tun_netns.empty()) {
    home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(tun_netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
      fprintf(stderr, "cannot enter %s: %s\n", tun_netns.c_str(), strerror(errno));
      return 1;
    }
    close(target);
  }
  std::error_code error;
  vindle::tunnel::TunDevice tun = vindle::tunnel::openTunDevice(tun_name, error, {}, queues);
  if (!error && tun_mtu > 0) {
    // Set before the engine starts: its stack takes the device's MTU.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", tun.name.c_str());
    ifr.ifr_mtu = tun_mtu;
    if (s < 0 || ioctl(s, SIOCSIFMTU, &ifr) != 0) fprintf(stderr, "TUN MTU %d: %s\n", tun_mtu, strerror(errno));
    if (s >= 0) close(s);
  }
  if (home >= 0) {
    if (setns(home, CLONE_NEWNET) != 0) {
      fprintf(stderr, "cannot return to the home namespace: %s\n", strerror(errno));
      return 1;
    }
    close(home);
  }
  if (error) {
    fprintf(stderr, "TUN: %s\n", error.message().c_str());
    return 1;
  }
  // Each engine reads and writes its queue itself, like the helper's.
  std::vector<int> queue_fds{tun.fd.get()};
  for (const auto& q : tun.moreQueues) queue_fds.push_back(q.get());
  std::vector<vindle::tunnel::EngineTunDescriptor> engine_tuns;
  for (int fd : queue_fds) {
    auto handed = vindle::tunnel::handOverTunDescriptor(fd, vindle::tunnel::nullTunnelLog());
    if (!handed) {
      fprintf(stderr, "TUN hand-over failed\n");
      return 1;
    }
    engine_tuns.push_back(std::move(*handed));
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  if (!doh_url.empty()) {
    vindle::dns::SmartUpstreamOptions options;
    if (!doh_ca.empty()) options.upstream.caFile = doh_ca;
    g_doh = std::make_unique<vindle::dns::SmartDNSResolver>(vindle::dns::SmartDNSSink{}, options);
    g_doh->configure(true, std::nullopt, {doh_url});
    if (auto problem = g_doh->problem()) {
      fprintf(stderr, "not a DoH upstream: %s (%s)\n", doh_url.c_str(), problem->c_str());
      return 2;
    }
  }
  // This namespace's resolv.conf (not resolved's list: its bus belongs to the host).
  std::ifstream resolv("/etc/resolv.conf");
  std::stringstream resolv_text;
  resolv_text << resolv.rdbuf();
  std::vector<std::string> system = vindle::tunnel::parseResolvConfServers(resolv_text.str());
  std::vector<const char*> texts;
  for (const auto& r : system) texts.push_back(r.c_str());
  // One name cache for every engine: a name answered on one queue serves its
  // connections on another.
  vc_name_cache_t* names = vc_name_cache_new();
  vc_services_t* services = vc_services_new();
  vc_services_set_log_callback(services, g_file_log ? file_line : log_line, nullptr, log_level);
  std::vector<vc_engine_t*> engines;
  auto free_all = [&] {
    for (vc_engine_t* e : engines) vc_engine_stop(e);
    g_doh.reset();
    for (vc_engine_t* e : engines) vc_engine_free(e);
    vc_services_free(services);
    vc_name_cache_free(names);
    g_file_log.reset();  // writes what it still holds
  };
  for (const auto& engine_tun : engine_tuns) {
    vc_engine_t* engine = vc_engine_new_in(services);
    engines.push_back(engine);
    vc_engine_set_name_cache(engine, names);
    vc_engine_set_log_callback(engine, g_file_log ? file_line : log_line, nullptr);
    vc_engine_set_log_level(engine, log_level);
    vc_engine_set_real_ip_callback(engine, resolve_name, names);
    if (!mitm_root.empty() && !mitm_key.empty() && !g_mitm_host.empty()) {
      vc_engine_set_mitm_ca(engine, reinterpret_cast<const uint8_t*>(mitm_root.data()), mitm_root.size(),
                            reinterpret_cast<const uint8_t*>(mitm_key.data()), mitm_key.size());
      vc_engine_set_intercept_callback(engine, intercept_host, nullptr);
    }
    if (!g_forward_server.empty() || g_doh) vc_engine_set_dns_forward_callback(engine, forward_query, engine);
    vc_engine_set_system_resolvers(engine, texts.data(), texts.size());
    if (vc_engine_start(engine, engine_tun.fd.get(), text.str().c_str()) != 0) {
      fprintf(stderr, "engine start failed\n");
      free_all();
      return 1;
    }
  }
  printf("READY %s\n", tun.name.c_str());
  fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_stop.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  free_all();
  return 0;
}
