#include "server_transport.h"

#include <algorithm>

#include "layer_stream.h"
#include "support/text.h"
#include "tls_stream.h"
#include "transport/simple_obfs.h"
#include "transport/websocket.h"

namespace vc::alt {

namespace {

void add_websocket(ByteStreamPtr below, const TransportSettings& s, ConnectDone done) {
  std::string host = websocket_host(s);
  std::string path = websocket_path(s);
  layer_connect(
      std::move(below), [host, path](vc_stream_t* pipe) { return vc_ws_new(pipe, host.c_str(), path.c_str()); },
      "WebSocket", std::move(done));
}

void add_tls_and_websocket(ByteStreamPtr below, const TransportSettings& s, ConnectDone done) {
  if (!s.use_tls) {
    if (!uses_websocket(s)) return done(std::nullopt, std::move(below));
    return add_websocket(std::move(below), s, std::move(done));
  }
  std::string name = s.sni && !s.sni->empty() ? *s.sni : s.server_address;
  auto after = [s, done = std::move(done)](std::optional<Error> e, ByteStreamPtr stream) mutable {
    if (e) return done(std::move(e), nullptr);
    if (!uses_websocket(s)) return done(std::nullopt, std::move(stream));
    add_websocket(std::move(stream), s, std::move(done));
  };
  start_tls(std::move(below), name, std::move(after), TlsOptions{s.allow_insecure, true});
}

}  // namespace

bool uses_websocket(const TransportSettings& s) {
  if (!s.transport) return false;
  std::string t = vindle::ascii::toLower(*s.transport);
  return t == "ws" || t == "websocket";
}

std::string websocket_path(const TransportSettings& s) {
  if (!s.ws_path || s.ws_path->empty()) return "/";
  return (*s.ws_path)[0] == '/' ? *s.ws_path : "/" + *s.ws_path;
}

std::string websocket_host(const TransportSettings& s) {
  if (s.ws_host && !s.ws_host->empty()) return *s.ws_host;
  if (s.sni && !s.sni->empty()) return *s.sni;
  return s.server_address;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void open_transport(ByteStreamPtr tcp, const TransportSettings& settings, const std::optional<Disguise>& disguise,
                    ConnectDone done) {
  if (!disguise) return add_tls_and_websocket(std::move(tcp), settings, std::move(done));
  std::string mode = disguise->mode, host = disguise->host;
  layer_connect(
      std::move(tcp), [mode, host](vc_stream_t* pipe) { return vc_obfs_new(pipe, mode.c_str(), host.c_str()); },
      "SimpleObfs", [settings, done = std::move(done)](std::optional<Error> e, ByteStreamPtr stream) mutable {
        if (e) return done(std::move(e), nullptr);
        add_tls_and_websocket(std::move(stream), settings, std::move(done));
      });
}

TransportBackend::TransportBackend(BackendContext context, FrameValues values, TransportSettings transport)
    : DialingBackend(std::move(context), std::move(values)), transport_(std::move(transport)) {}

void TransportBackend::dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                               DialDone done) {
  if (auto error = dial_refusal()) return post_dial_error(executor, std::move(*error), std::move(done));
  dial_through(std::move(executor), {transport_.server_address, transport_.server_port}, host, port, std::move(done));
}

void TransportBackend::connect_server(boost::asio::any_io_executor executor, const Endpoint& server,
                                      ConnectDone done, std::function<void()>& cancel) {
  TransportSettings settings = transport_;
  std::optional<Disguise> disguise = disguise_;
  connector().connect(std::move(executor), server.host, server.port,
                      [settings, disguise, done = std::move(done)](std::optional<Error> e, ByteStreamPtr tcp) mutable {
                        if (e) return done(std::move(e), nullptr);
                        open_transport(std::move(tcp), settings, disguise, std::move(done));
                      },
                      cancel);
}

Endpoint TransportBackend::upstream_endpoint(const ConnectionInfo&) const {
  return {transport_.server_address, transport_.server_port};
}

void TransportBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = info.ip;
  record.destination_ip = transport_.server_address;
  record.policy = "proxy";
}

std::optional<Error> TransportBackend::check_transport(const std::string& prefix, bool secret_in_clear) {
  for (const auto* text : {&transport_.sni, &transport_.ws_host, &transport_.ws_path}) {
    if (*text && (has_line_break(**text) || (*text)->size() > 255)) {
      log(LogLevel::error, "Cannot start: a server name, WebSocket host or path holds a line break");
      return Error{class_name(), 4, "Invalid transport setting"};
    }
  }
  std::string server = transport_.server_address + ":" + std::to_string(transport_.server_port);
  if (transport_.use_tls && transport_.allow_insecure) {
    log(LogLevel::warning, "Certificate verification is off for " + server + " (allowInsecure)");
    file_log("WARN", prefix + "certificate verification is OFF for " + server + " (allowInsecure)");
  }
  if (!transport_.use_tls && secret_in_clear) {
    log(LogLevel::warning, "TLS is off for " + server + ": the credential crosses the network in clear");
    file_log("WARN", prefix + "TLS is OFF for " + server + ": the credential crosses the network in clear");
  }
  return std::nullopt;
}

}  // namespace vc::alt
