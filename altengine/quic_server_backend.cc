#include "quic_server_backend.h"

#include "quic_commands.h"

namespace vc::alt {

namespace {

QuicLink::Options quic_options(const QuicServer& server, const char* alpn, const char* domain) {
  QuicLink::Options options;
  options.server_name = quic_server_name(server.address);
  options.alpn = {alpn};
  options.ca_file = server.ca_file;
  options.allow_insecure = server.allow_insecure;
  options.domain = domain;
  return options;
}

}  // namespace

QuicServerBackend::QuicServerBackend(BackendContext context, FrameValues frame, QuicServer server, const char* alpn,
                                     const char* domain)
    : DialingBackend(std::move(context), std::move(frame)),
      server_(std::move(server)),
      upstream_(quic_options(server_, alpn, domain)) {}

void QuicServerBackend::dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                                DialDone done) {
  dial_through(std::move(executor), {server_.address, server_.port}, host, port, std::move(done));
}

Upstream& QuicServerBackend::connector() { return upstream_; }

Endpoint QuicServerBackend::upstream_endpoint(const ConnectionInfo&) const { return {server_.address, server_.port}; }

void QuicServerBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = info.ip;
  record.destination_ip = server_.address;
  record.policy = "proxy";
}

}  // namespace vc::alt
