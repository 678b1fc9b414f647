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
    : ServerBackend(std::move(context), std::move(frame), {server.address, server.port}),
      domain_(domain),
      upstream_(quic_options(server, alpn, domain)) {}

Upstream& QuicServerBackend::connector() { return upstream_; }

std::optional<Error> QuicServerBackend::start_with_secret(const std::string& secret, const char* refusal) {
  if (!safe_protocol_text(secret)) return Error{domain_, 1, refusal};
  return ListeningBackend::start();
}

}  // namespace vc::alt
