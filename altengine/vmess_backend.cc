#include "vmess_backend.h"

#include <openssl/mem.h>
#include <openssl/rand.h>


#include <algorithm>
#include <ctime>

#include "egress.h"
#include "handshake_io.h"
#include "prefix_session.h"
#include "protocol/user_id.h"
#include "socks5_codec.h"
#include "support/text.h"

namespace vc::alt {

namespace {

// What this backend writes at each step of a connection.
const ConnectionLines kVmessLines{
    .stopped = "Stopped VMess backend", .via = "VMess", .file = "VMess: ", .failed_file = "connection FAILED: ",
    .ready = "NWConnection to proxy ready", .ready_file = "connection to proxy READY"};

constexpr std::size_t kMaxPiece = vmess::kMaxChunk - 16;

class VmessSession final : public Session {
 public:
  VmessSession(std::unique_ptr<VmessStreamCodec> codec, bool at_once, std::function<void()> exhausted)
      : codec_(std::move(codec)), at_once_(at_once), exhausted_(std::move(exhausted)) {}

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    if (!codec_) {
      return done(HandshakeFailure{Error{"VMessBackend", 2, "Failed to build VMess request header"},
                                   "[%s] Failed to build VMess request header"},
                  {});
    }
    if (!at_once_) return done(std::nullopt, {});
    // The dial road: the sealed header goes out alone at once.
    Bytes first;
    if (!codec_->encode({}, first)) {
      return done(HandshakeFailure{Error{"VMessBackend", 2, "VMess encryption failed"}, "[%s] VMess encryption failed"},
                  {});
    }
    send_request_alone(io_, upstream, std::move(first), std::move(done));
  }

  CodecResult encode(std::span<const std::uint8_t> in, Bytes& out) override {
    if (!codec_) return CodecResult::failed;
    if (codec_->encode(in, out)) return CodecResult::ok;
    if (codec_->counter_exhausted() && exhausted_) exhausted_();
    return CodecResult::failed;
  }
  CodecResult decode(std::span<const std::uint8_t> in, Bytes& out) override {
    if (!codec_) return CodecResult::failed;
    return codec_->decode(in, out) ? CodecResult::ok : CodecResult::failed;
  }
  bool transforms_bytes() const override { return true; }

 private:
  std::unique_ptr<VmessStreamCodec> codec_;
  bool at_once_;
  std::function<void()> exhausted_;
  HandshakeIo io_{0};
};

}  // namespace

std::unique_ptr<Session> vmess_session(std::unique_ptr<VmessStreamCodec> codec, bool header_at_once,
                                       std::function<void()> exhausted) {
  return std::make_unique<VmessSession>(std::move(codec), header_at_once, std::move(exhausted));
}

std::unique_ptr<VmessStreamCodec> VmessStreamCodec::create(const std::uint8_t id[16], bool chacha,
                                                           const std::string& host, std::uint16_t port,
                                                           std::uint32_t first_chunk) {
  auto address = encode_proxy_address(kVmessAddress, host, port);
  if (!address) return nullptr;
  vmess::RequestFields fields{};
  std::uint8_t pad[16];
  std::uint8_t pad_len = 0;
  if (RAND_bytes(fields.key, 16) != 1 || RAND_bytes(fields.iv, 16) != 1 || RAND_bytes(&fields.v, 1) != 1 ||
      RAND_bytes(&pad_len, 1) != 1 || RAND_bytes(pad, sizeof pad) != 1)
    return nullptr;
  fields.chacha = chacha;
  fields.command = 0x01;
  fields.address = address->data();
  fields.address_len = address->size();
  fields.padding = pad;
  fields.padding_len = pad_len % 16;
  std::unique_ptr<VmessStreamCodec> codec(new VmessStreamCodec);
  std::uint8_t header[vmess::kMaxRequestHeader];
  std::size_t n = vmess::build_request_header(fields, header);
  std::uint8_t id_copy[16];
  std::copy_n(id, 16, id_copy);
  std::uint8_t cmd_key[16];
  vmess::command_key(id_copy, cmd_key);
  bool ok = n > 0 && vmess::seal_request_header(cmd_key, header, n, static_cast<std::uint64_t>(std::time(nullptr)),
                                                 codec->sealed_header_);
  OPENSSL_cleanse(header, sizeof header);
  OPENSSL_cleanse(cmd_key, sizeof cmd_key);
  if (ok) {
    codec->header_size_ = codec->sealed_header_.size();
    codec->keys_ = vmess::response_keys(fields.key, fields.iv, fields.v, chacha);
    codec->sealer_ = std::make_unique<vmess::ChunkSealer>(chacha, fields.key, fields.iv, first_chunk);
    codec->reader_ = std::make_unique<vmess::ResponseReader>(codec->keys_);
  }
  OPENSSL_cleanse(&fields, sizeof fields);
  return ok ? std::move(codec) : nullptr;
}

bool VmessStreamCodec::encode(std::span<const std::uint8_t> in, Bytes& out) {
  if (!header_sent_) {
    header_sent_ = true;
    out.insert(out.end(), sealed_header_.begin(), sealed_header_.end());
    OPENSSL_cleanse(sealed_header_.data(), sealed_header_.size());
    sealed_header_.clear();
  }
  // An empty chunk would tell the server that the stream ended.
  while (!in.empty()) {
    std::size_t piece = std::min(in.size(), kMaxPiece);
    if (!sealer_->seal(in.data(), piece, out)) return false;
    in = in.subspan(piece);
  }
  return true;
}

bool VmessStreamCodec::decode(std::span<const std::uint8_t> in, Bytes& out) {
  while (!in.empty()) {
    std::size_t used = 0;
    auto r = reader_->feed(in.data(), in.size(), &used);
    in = in.subspan(used);
    if (r == vmess::ResponseReader::Result::failed) return false;
    if (r == vmess::ResponseReader::Result::chunk)
      out.insert(out.end(), reader_->plain(), reader_->plain() + reader_->plain_size());
  }
  return true;
}

VmessBackend::VmessBackend(BackendContext context, VmessSettings settings)
    : RequestFirstBackend(std::move(context), FrameValues{"VMessBackend", 32, kConnectionCap, kVmessLines},
                          std::move(settings.transport)),
      uuid_(std::move(settings.uuid)),
      security_(vindle::ascii::toLower(settings.security.empty() ? "aes-128-gcm" : settings.security)) {}

std::optional<Error> VmessBackend::settings_error() const {
  std::uint8_t id[16];
  if (!parse_user_id(uuid_.c_str(), id)) return Error{"VMessBackend", 3, "Invalid UUID"};
  if (security_ != "aes-128-gcm" && security_ != "chacha20-poly1305")
    return Error{"VMessBackend", 3, "Unsupported security " + security_};
  return std::nullopt;
}

std::optional<Error> VmessBackend::start() {
  if (auto error = settings_error()) {
    log(LogLevel::error, "Cannot start: " + error->text);
    file_log("ERROR", "VMess: " + error->text + ", backend not started");
    return error;
  }
  if (auto error = check_transport("VMess: ", false)) return error;
  return ListeningBackend::start();
}

void VmessBackend::log_start() {
  const auto& t = transport();
  log_starting("VMess", t.server_address, t.server_port, "VMess",
               std::string(" tls=") + (t.use_tls ? "true" : "false") +
                   " transport=" + (t.transport ? *t.transport : "tcp"));
}

void VmessBackend::log_encrypt_failed(const ConnectionInfo& info) {
  log(LogLevel::error, "[" + info.tag + "] VMess encryption failed");
}

void VmessBackend::log_decrypt_failed(const ConnectionInfo& info, std::size_t received) {
  log(LogLevel::error, "[" + info.tag + "] VMess response failed to open (received " + std::to_string(received) +
                           "B); ending the flow");
}

std::unique_ptr<Session> VmessBackend::session(const std::string& host, std::uint16_t port, bool header_at_once) {
  std::uint8_t id[16];
  std::unique_ptr<VmessStreamCodec> codec;
  if (parse_user_id(uuid_.c_str(), id)) codec = VmessStreamCodec::create(id, security_ != "aes-128-gcm", host, port);
  OPENSSL_cleanse(id, sizeof id);
  std::string tag = host + ":" + std::to_string(port);
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  auto exhausted = [this, weak, tag] {
    if (!weak.lock()) return;
    log(LogLevel::warning, "[" + tag + "] VMess chunk counter used up; ending the flow before nonces repeat");
  };
  return vmess_session(std::move(codec), header_at_once, exhausted);
}

EgressKind VmessBackend::upstream_egress() const { return passthrough_egress("NIOVMessEgressHandler", "VMess"); }

}  // namespace vc::alt
