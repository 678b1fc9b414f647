#include "vless_backend.h"

#include "egress.h"
#include "prefix_session.h"
#include "protocol/user_id.h"
#include "protocol/vless_codec.h"
#include "socks5_codec.h"

namespace vc::alt {

namespace {

// What this backend writes at each step of a connection.
const ConnectionLines kVlessLines{
    .stopped = "Stopped VLESS backend", .via = "VLESS", .file = "VLESS: ", .failed = "NWConnection failed: ",
    .failed_file = "connection FAILED — ", .ready = "NWConnection to VLESS proxy ready",
    .ready_file = "connected to proxy server"};

// The header in front of the first bytes; the server's response header
// comes off before the client sees any.
class VlessSession final : public PrefixSession {
 public:
  VlessSession(std::optional<Bytes> header, bool at_once)
      : PrefixSession(std::move(header), at_once,
                      HandshakeFailure{Error{"VLESSBackend", 2, "Target host cannot be encoded"},
                                       "[%s] Target host cannot be encoded (empty or over 255 bytes)"}) {}

  CodecResult decode(std::span<const std::uint8_t> in, Bytes& out) override {
    Bytes rest = stripper_.strip(in);
    out.insert(out.end(), rest.begin(), rest.end());
    return CodecResult::ok;
  }
  bool transforms_bytes() const override { return true; }

 private:
  vless::ResponseStripper stripper_;
};

std::string yes_no(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<Bytes> vless_request(const std::string& uuid, const std::string& host, std::uint16_t port) {
  std::uint8_t id[16];
  if (!parse_user_id(uuid.c_str(), id)) return std::nullopt;
  auto address = encode_proxy_address(kVmessAddress, host, port);
  if (!address) return std::nullopt;
  return built_bytes(vless::kMaxRequestHeader, [&](std::uint8_t* out) {
    return vless::build_request_header(id, nullptr, 0, 0x01, address->data(), address->size(), out);
  });
}

VlessBackend::VlessBackend(BackendContext context, VlessSettings settings)
    : RequestFirstBackend(std::move(context), FrameValues{"VLESSBackend", 32, kConnectionCap, kVlessLines},
                          std::move(settings.transport)),
      uuid_(std::move(settings.uuid)) {}

std::optional<Error> VlessBackend::uuid_error() const {
  std::uint8_t id[16];
  if (parse_user_id(uuid_.c_str(), id)) return std::nullopt;
  return Error{"VLESSBackend", 3, "Invalid UUID"};
}

std::optional<Error> VlessBackend::start() {
  if (auto error = uuid_error()) {
    // The text itself is a credential: never logged.
    log(LogLevel::error, "Cannot start: invalid VLESS UUID");
    file_log("ERROR", "VLESS: invalid UUID, backend not started");
    return error;
  }
  if (auto error = check_transport("VLESS: ", true)) return error;
  return ListeningBackend::start();
}

void VlessBackend::log_start() {
  const auto& t = transport();
  log(LogLevel::info, "Starting VLESS backend → " + t.server_address + ":" + std::to_string(t.server_port) +
                          " (TLS: " + (t.use_tls ? "1" : "0") + ")");
  file_log("INFO", "VLESS: starting backend → " + t.server_address + ":" + std::to_string(t.server_port) +
                       " TLS=" + yes_no(t.use_tls) + " SNI=" + (t.sni ? *t.sni : "none"));
}

std::unique_ptr<Session> VlessBackend::session(const std::string& host, std::uint16_t port, bool request_at_once) {
  return std::make_unique<VlessSession>(vless_request(uuid_, host, port), request_at_once);
}

EgressKind VlessBackend::upstream_egress() const { return passthrough_egress("NIOVLESSEgressHandler", "VLESS"); }

}  // namespace vc::alt
