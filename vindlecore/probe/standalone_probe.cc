// Probes the host runs on its own thread, outside a running engine: the
// connect time of the primary outbound's server, and the time of one HTTP
// request through the primary outbound's whole chain.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "chain/chain.h"
#include "chain/dialer.h"
#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "http1_codec/head.h"
#include "probe/probe.h"
#include "protocol/protocol_registry.h"
#include "transport/tls.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t micros_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

// Servers reached over UDP: their probe cannot be a TCP connect.
bool udp_server(const vc_outbound_t& o) {
  return o.plugin == "kcptun" || o.transport == VC_TRANSPORT_MKCP || vc::kind_over_udp(o.kind);
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};

// One UDP address: a connected socket and one zero byte. A refusal (ICMP
// port unreachable) is a failed connect; an answer measures a round trip;
// silence leaves the server unmeasured.
int32_t probe_udp(const addrinfo* a, int remaining_ms, uint32_t mark, int64_t* latency_us) {
  int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return VC_PROBE_NO_SOCKET;
  vc::mark_socket(fd, mark);
  auto t0 = Clock::now();
  if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
    ::close(fd);
    return VC_PROBE_CONNECT_FAILED;
  }
  uint8_t zero = 0;
  if (::send(fd, &zero, 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return VC_PROBE_CONNECT_FAILED;
  }
  int32_t rc = VC_PROBE_UDP_UNMEASURED;
  struct pollfd p{fd, POLLIN, 0};
  int wait = std::min(remaining_ms, 250);
  if (wait > 0 && ::poll(&p, 1, wait) > 0) {
    uint8_t buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 0) {
      *latency_us = micros_since(t0);
      rc = VC_PROBE_OK;
    } else if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) {
      rc = VC_PROBE_CONNECT_FAILED;
    }
  }
  ::close(fd);
  return rc;
}

int32_t probe_tcp_addr(const addrinfo* a, int remaining_ms, uint32_t mark, int64_t* latency_us) {
  int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return VC_PROBE_NO_SOCKET;
  vc::mark_socket(fd, mark);
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  auto t0 = Clock::now();
  int32_t rc = VC_PROBE_OK;
  if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      rc = VC_PROBE_CONNECT_FAILED;
    } else {
      struct pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, remaining_ms);
      if (r <= 0) {
        rc = VC_PROBE_TIMEOUT;
      } else {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) rc = VC_PROBE_CONNECT_FAILED;
      }
    }
  }
  if (rc == VC_PROBE_OK) *latency_us = micros_since(t0);
  ::close(fd);
  return rc;
}

// The probe's own engine record, which only its thread drives: freed with
// the configuration it holds.
struct TemporaryEngine {
  vc_engine_t* engine = nullptr;
  ~TemporaryEngine() {
    if (engine == nullptr) return;
    vc_config_free(engine->config.exchange(nullptr));
    delete engine;
  }
};

// The sink a probe's lines go to: that of the services it was made in.
const vc::LogSink* probe_sink(vc_services_t* services) {
  return services != nullptr ? services->shared->log.get() : nullptr;
}

// The probe's own engine and its services (its resolver thread) speak to the
// caller's sink too.
void hand_log(vc_engine_t* engine, const vc::LogSink* to) {
  if (to == nullptr) return;
  for (vc::LogSink* own : {&engine->log, engine->services->log.get()}) {
    own->set(to->cb.load(), to->ud.load());
    own->set_threshold(to->threshold.load());
  }
}

std::string_view text_of(const uint8_t* bytes, size_t n) { return {reinterpret_cast<const char*>(bytes), n}; }

}  // namespace

extern "C" int64_t vc_probe_http_content_length(const uint8_t* header, size_t length) {
  if (header == nullptr) return -1;
  vc::http1::Message m = vc::http1::read_message_head(text_of(header, length), true);
  if (m.head.status != vc::http1::HeadStatus::kOk) return -1;
  if (m.framing.kind == vc::http1::BodyKind::kNone) return 0;  // Content-Length: 0
  if (m.framing.kind != vc::http1::BodyKind::kLength) return -1;
  return m.framing.length > 65536 ? 65536 : static_cast<int64_t>(m.framing.length);
}

extern "C" int32_t vc_probe_tcp(vc_services_t* services, const char* config_json, int32_t timeout_ms,
                                uint32_t bypass_mark, uint64_t* out_latency_us) {
  vc::LogScope log(probe_sink(services));
  if (config_json == nullptr) return VC_PROBE_BAD_CONFIG;
  vc::ConfigPtr cfg(vc_config_parse(config_json));
  if (!cfg) return VC_PROBE_BAD_CONFIG;
  const vc_outbound_t& o = cfg->primary;
  bool udp = udp_server(o);
  char port[8];
  snprintf(port, sizeof port, "%u", static_cast<unsigned>(o.port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  auto t0 = Clock::now();
  addrinfo* raw = nullptr;
  int gai = !o.server.empty() ? getaddrinfo(o.server.c_str(), port, &hints, &raw) : EAI_NONAME;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  if (gai != 0 || raw == nullptr) return VC_PROBE_RESOLVE_FAILED;
  int64_t resolve_ms = micros_since(t0) / 1000;
  int remaining = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(timeout_ms) - resolve_ms));
  int32_t rc = VC_PROBE_CONNECT_FAILED;
  for (const addrinfo* a = raw; a != nullptr; a = a->ai_next) {
    int64_t latency = 0;
    rc = udp ? probe_udp(a, remaining, bypass_mark, &latency) : probe_tcp_addr(a, remaining, bypass_mark, &latency);
    if (rc == VC_PROBE_OK) {
      if (out_latency_us != nullptr) *out_latency_us = static_cast<uint64_t>(latency);
      return rc;
    }
    if (rc == VC_PROBE_UDP_UNMEASURED) {
      if (out_latency_us != nullptr) *out_latency_us = 0;
      return rc;
    }
  }
  return rc;
}

extern "C" int32_t vc_probe_http(vc_services_t* services, const char* config_json, const char* host, uint16_t port,
                                 int32_t method, int32_t timeout_ms, uint32_t bypass_mark, uint64_t* out_latency_us) {
  vc::LogScope log(probe_sink(services));
  if (config_json == nullptr || host == nullptr || host[0] == '\0' || port == 0) return VC_PROBE_BAD_CONFIG;
  vc_config_t* parsed = vc_config_parse(config_json);
  if (parsed == nullptr) return VC_PROBE_BAD_CONFIG;
  TemporaryEngine temp;
  temp.engine = vc_engine_new();
  if (temp.engine == nullptr) {
    vc_config_free(parsed);
    return VC_PROBE_CHAIN_FAILED;
  }
  hand_log(temp.engine, probe_sink(services));
  temp.engine->ipv6_available.store(1);
  temp.engine->dial.bypass_mark.store(bypass_mark);
  temp.engine->config.store(parsed);
  // The layers' loop-side lookups find the probe's engine, and its VPN
  // devices are the probe's own. No chain layer rides the tunnel's stack,
  // so the probe leaves it (and any engine running beside it) alone.
  vc::EngineThread driving(temp.engine);

  vc_target_t target{};
  target.addr_type = VC_ADDR_DOMAIN;
  vc::copy_text(reinterpret_cast<char*>(target.addr), sizeof target.addr, host);
  vc::copy_text(target.host, host);
  target.port = port;
  // Port 443 speaks TLS: the request goes inside a session with the host.
  bool secure = port == 443;
  char request[512];
  int req_len = snprintf(request, sizeof request,
                         "%s / HTTP/1.1\r\nHost: %s\r\nUser-Agent: VindleProxy-Probe/1\r\nAccept: */*\r\n"
                         "Connection: close\r\n\r\n",
                         method == 1 ? "HEAD" : "GET", host);
  if (req_len <= 0 || static_cast<size_t>(req_len) >= sizeof request) return VC_PROBE_BAD_CONFIG;

  uint64_t start = sys_now();
  if (timeout_ms <= 0) return VC_PROBE_TIMEOUT;
  vc::StreamPtr chain;
  size_t written = 0;
  uint8_t header[4096];
  size_t header_len = 0;
  bool header_done = false;
  int64_t content_length = -1;
  size_t body = 0;
  int32_t rc = VC_PROBE_TIMEOUT;
  uint8_t buf[8192];
  while (sys_now() - start < static_cast<uint64_t>(timeout_ms)) {
    if (!chain) {
      // The chain waits (VC_DIAL_RESOLVING) while its server's name is resolved on the resolver thread.
      int fd = -1;
      vc_stream_t* s = vc_chain_build(temp.engine, &parsed->primary, &target, &fd);
      if (s == nullptr && fd != VC_DIAL_RESOLVING) {
        rc = VC_PROBE_CHAIN_FAILED;
        break;
      }
      if (s != nullptr && secure) {
        vc_stream_t* tls = vc_tls_new_over_in(temp.engine->services->tls_contexts.get(), s, host, "http/1.1", 0);
        if (tls == nullptr) {
          s->close(s);
          rc = VC_PROBE_CHAIN_FAILED;
          break;
        }
        s = tls;
      }
      if (s == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      chain.reset(s);
    }
    vc_stream_t* st = chain.get();
    if (st->poll != nullptr) st->poll(st);
    if (st->flush != nullptr && st->flush(st) < 0) {
      rc = VC_PROBE_IO_ERROR;
      break;
    }
    if (written < static_cast<size_t>(req_len)) {
      ssize_t w = st->write(st, reinterpret_cast<const uint8_t*>(request) + written, static_cast<size_t>(req_len) - written);
      if (w < 0) {
        rc = VC_PROBE_IO_ERROR;
        break;
      }
      written += static_cast<size_t>(w);
    }
    ssize_t n = st->read(st, buf, sizeof buf);
    if (n < 0) {
      rc = VC_PROBE_IO_ERROR;
      break;
    }
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    size_t got = static_cast<size_t>(n);
    if (!header_done) {
      size_t keep = std::min(got, sizeof header - header_len);
      memcpy(header + header_len, buf, keep);
      header_len += keep;
      vc::http1::Head head = vc::http1::read_head(text_of(header, header_len), sizeof header);
      if (head.status == vc::http1::HeadStatus::kOk) {
        size_t end = head.size;
        header_done = true;
        if (method == 1) {
          rc = VC_PROBE_OK;
          break;
        }
        content_length = vc_probe_http_content_length(header, end);
        body = header_len - end + (got - keep);
      } else if (head.status == vc::http1::HeadStatus::kRefused || header_len == sizeof header) {
        rc = VC_PROBE_IO_ERROR;  // malformed, or no blank line within the buffer
        break;
      }
    } else {
      body += got;
    }
    if (header_done && method == 0 &&
        ((content_length >= 0 && body >= static_cast<size_t>(content_length)) || body > 65535)) {
      rc = VC_PROBE_OK;
      break;
    }
  }
  // A GET answer without a length ends when the server closes.
  if (rc == VC_PROBE_IO_ERROR && method == 0 && header_done) rc = VC_PROBE_OK;
  if (rc == VC_PROBE_OK && out_latency_us != nullptr) *out_latency_us = (sys_now() - start) * 1000;
  return rc;
}
