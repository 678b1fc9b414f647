// The backend that carries each connection through one Shadowsocks AEAD
// server: the target header rides in front of the client's first bytes on
// the accept road; a dialled connection sends it at once and then encrypts
// and decrypts what its caller writes and reads.
#pragma once

#include <string>

#include "backend.h"

namespace vc::alt {

struct ShadowsocksSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string password;
  std::string method;
};

class ShadowsocksBackend : public RequestFirstBackend<ServerBackend> {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  ShadowsocksBackend(BackendContext context, ShadowsocksSettings settings);

  // Fails with "unsupported method" before anything opens when the method is
  // not one of the three AEAD methods.
  std::optional<Error> start() override;

 protected:
  ShadowsocksBackend(BackendContext context, ShadowsocksSettings settings, std::string class_name);

  void log_start() override;
  void log_send_error(const ConnectionInfo& info, const Error& error) override;
  void log_encrypt_failed(const ConnectionInfo& info) override;
  void log_decrypt_failed(const ConnectionInfo& info, std::size_t received) override;
  void log_decrypted(const ConnectionInfo& info, std::size_t bytes) override;
  EgressKind upstream_egress() const override;

  const ShadowsocksSettings& settings() const { return settings_; }
  std::optional<Error> method_error() const;
  std::optional<Error> dial_refusal() const override { return method_error(); }

 private:
  std::unique_ptr<Session> session(const std::string& host, std::uint16_t port, bool header_at_once) override;

  ShadowsocksSettings settings_;
};

}  // namespace vc::alt
