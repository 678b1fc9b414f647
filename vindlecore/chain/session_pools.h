// The sessions an engine keeps for the next connections to the same server
// (Mux.Cool sessions, the shared gRPC and xHTTP sessions over HTTP/2 and
// HTTP/3, the Hysteria, TUIC and Juicity sessions, idle AnyTLS sessions, SSH
// sessions with room for channels) and the
// counts and marks its layers share. The chain builder opens streams on them
// and hands the protocols their parts; the engine forgets the sessions after
// a network change and when its loop ends. Loop thread only, but for the
// atomic members.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "common/log.h"
#include "common/process_services.h"
#include "protocol/anytls.h"
#include "protocol/protocol_registry.h"
#include "protocol/quic_pool.h"
#include "protocol/ssh.h"
#include "protocol/ssr_auth.h"
#include "protocol/xhttp_h3.h"
#include "transport/grpc.h"
#include "transport/mux.h"
#include "transport/xhttp.h"

namespace vc {

struct SessionPools {
  explicit SessionPools(ProcessServices& services) : ssh(services.known_hosts.get()) {}
  mux::Pool mux;
  grpc::Pool grpc;
  xhttp::Pool xhttp;
  xhttp3::Pool xhttp3;
  quicproxy::Pool quic;  // Hysteria, TUIC and Juicity sessions
  anytls::Pool anytls{&monotonic_ms};
  ssh::Pool ssh;
  ssr::ClientIds ssr_ids;
  std::atomic<size_t> vmess_live{0};  // layers open, for the statistics
  std::atomic<size_t> ws_live{0};
  std::atomic<int64_t> openweb_ask_after{0};
  int32_t reality_diagnostics = 4;  // the first REALITY layers log diagnostic lines (counted atomically)

  ProtocolParts protocol_parts() {
    return ProtocolParts{&anytls, &ssh, &ssr_ids, &vmess_live, &openweb_ask_after, &quic};
  }

  // Frees the idle sessions and keeps those in use from taking new streams;
  // the number let go.
  size_t forget_all() {
    return mux.drop_idle() + (grpc.forget() ? 1 : 0) + (xhttp.forget() ? 1 : 0) + anytls.drop_all(true) +
           xhttp3.forget_shared() + quic.forget_shared();
  }
};

}  // namespace vc
