// What the backends that open one QUIC connection per flow to one server
// (Hysteria 1, TUIC) share: the QUIC options from the server's address, its
// trust and the protocol's ALPN; the dial to that server; the addresses of
// the connection record. Each protocol adds its handshake (make_session),
// its start checks and its log lines.
#pragma once

#include <cstdint>
#include <string>

#include "backend.h"
#include "quic_link.h"

namespace vc::alt {

struct QuicServer {
  std::string address;
  std::uint16_t port = 0;
  std::string ca_file;  // trust instead of the system's (tests)
  bool allow_insecure = false;
};

class QuicServerBackend : public DialingBackend {
 public:
  // A stream to host:port through the backend, every exchange done.
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;

 protected:
  // `alpn` names the protocol; errors of the QUIC link carry `domain`.
  QuicServerBackend(BackendContext context, FrameValues frame, QuicServer server, const char* alpn,
                    const char* domain);
  Upstream& connector() override;
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;

 private:
  QuicServer server_;
  QuicStreamUpstream upstream_;
};

}  // namespace vc::alt
