#include "trojan_backend.h"

#include "egress.h"
#include "prefix_session.h"
#include "protocol/trojan.h"
#include "socks5_codec.h"

namespace vc::alt {

namespace {

// What this backend writes at each step of a connection.
const ConnectionLines kTrojanLines{
    .stopped = "Stopped Trojan backend", .via = "Trojan", .file = "Trojan: ",
    .failed = "NWConnection (TLS) failed: ", .failed_file = "TLS FAILED: ", .ready = "NWConnection (TLS) ready",
    .ready_file = "TLS connection READY"};

std::string yes_no(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<Bytes> trojan_request(const std::string& password, const std::string& host, std::uint16_t port) {
  auto address = encode_socks5_address(host, port);
  if (!address) return std::nullopt;
  char hash[57];
  if (!trojan::password_hash(password.data(), password.size(), hash)) return std::nullopt;
  return built_bytes(trojan::kMaxRequest, [&](std::uint8_t* out) {
    return trojan::build_request(hash, 0x01, address->data(), address->size(), out);
  });
}

TrojanBackend::TrojanBackend(BackendContext context, TrojanSettings settings)
    : RequestFirstBackend(std::move(context), FrameValues{"TrojanBackend", 32, kConnectionCap, kTrojanLines},
                          std::move(settings.transport)),
      password_(std::move(settings.password)) {}

std::optional<Error> TrojanBackend::start() {
  if (auto error = check_transport("Trojan: ", true)) return error;
  return ListeningBackend::start();
}

void TrojanBackend::log_start() {
  const auto& t = transport();
  log_starting("Trojan", t.server_address, t.server_port, "Trojan",
               " tls=" + yes_no(t.use_tls) + " sni=" + (t.sni ? *t.sni : "none") +
                   " allowInsecure=" + yes_no(t.allow_insecure));
}

void TrojanBackend::log_decrypted(const ConnectionInfo& info, std::size_t bytes) {
  // Per read, so at debug level only.
  log(LogLevel::debug, "Trojan: [" + info.tag + "] ← received " + std::to_string(bytes) + "B from proxy");
}

std::unique_ptr<Session> TrojanBackend::session(const std::string& host, std::uint16_t port, bool request_at_once) {
  std::string tag = host + ":" + std::to_string(port);
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  auto first_payload = [this, weak, tag](std::size_t n) {
    if (!weak.lock()) return;
    log(LogLevel::debug, "[" + tag + "] Sent Trojan auth header");
    file_log("INFO", "Trojan: [" + tag + "] sent auth header + first payload (" + std::to_string(n) + "B)");
  };
  return std::make_unique<PrefixSession>(
      trojan_request(password_, host, port), request_at_once,
      HandshakeFailure{Error{"TrojanBackend", 2, "Target host cannot be encoded"},
                       "[%s] Target host cannot be encoded (empty or over 255 bytes)"},
      first_payload);
}

EgressKind TrojanBackend::upstream_egress() const { return passthrough_egress("NIOTrojanEgressHandler", "Trojan"); }

}  // namespace vc::alt
