// The backend that carries each connection through a VMess AEAD server (TCP
// or TLS, optionally WebSocket): the sealed request header rides in front of
// the first sealed chunk; the server's sealed response header and chunks are
// opened before the client sees the bytes. Security "aes-128-gcm" (the
// default) or "chacha20-poly1305"; any other is refused at start.
#pragma once

#include <functional>
#include <string>

#include "protocol/vmess_codec.h"
#include "server_transport.h"

namespace vc::alt {

struct VmessSettings {
  TransportSettings transport;
  std::string uuid;
  std::string security = "aes-128-gcm";
};

// One connection's VMess state, without I/O: the sealed request header, the
// request chunks and the reader of the response.
class VmessStreamCodec {
 public:
  // Nothing for a host the address form cannot hold or a failed cipher call.
  // first_chunk: the request counter's start (0; tests start it near the end).
  static std::unique_ptr<VmessStreamCodec> create(const std::uint8_t id[16], bool chacha, const std::string& host,
                                                  std::uint16_t port, std::uint32_t first_chunk = 0);

  // Sealed chunks for in (the sealed header first, once; no chunk for an
  // empty piece, which would end the stream); false when sealing fails or
  // the chunk counter is used up.
  bool encode(std::span<const std::uint8_t> in, Bytes& out);
  // The plaintext of every chunk now whole; false once the server's bytes
  // fail to open or a length is impossible (final).
  bool decode(std::span<const std::uint8_t> in, Bytes& out);

  bool counter_exhausted() const { return sealer_->exhausted(); }
  std::size_t sealed_header_size() const { return header_size_; }
  // For a test's server side.
  const vmess::ResponseKeys& response_keys() const { return keys_; }

 private:
  VmessStreamCodec() = default;

  Bytes sealed_header_;
  std::size_t header_size_ = 0;
  bool header_sent_ = false;
  vmess::ResponseKeys keys_{};
  std::unique_ptr<vmess::ChunkSealer> sealer_;
  std::unique_ptr<vmess::ResponseReader> reader_;
};

// The session of one connection over a codec; exhausted runs when the chunk
// counter is used up (the flow then ends).
std::unique_ptr<Session> vmess_session(std::unique_ptr<VmessStreamCodec> codec, bool header_at_once,
                                       std::function<void()> exhausted);

class VmessBackend : public RequestFirstBackend<TransportBackend> {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  VmessBackend(BackendContext context, VmessSettings settings);

  // Fails before anything opens for an invalid UUID ("Invalid UUID") or
  // another security ("Unsupported security").
  std::optional<Error> start() override;

 protected:
  void log_start() override;
  void log_encrypt_failed(const ConnectionInfo& info) override;
  void log_decrypt_failed(const ConnectionInfo& info, std::size_t received) override;
  EgressKind upstream_egress() const override;

 private:
  std::optional<Error> settings_error() const;
  std::optional<Error> dial_refusal() const override { return settings_error(); }
  std::unique_ptr<Session> session(const std::string& host, std::uint16_t port, bool header_at_once) override;

  std::string uuid_;
  std::string security_;
};

}  // namespace vc::alt
