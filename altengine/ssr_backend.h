// ShadowsocksR servers whose settings add nothing to the Shadowsocks AEAD
// stream: protocol origin, obfs plain, an AEAD method. Those relay exactly as
// ShadowsocksBackend does; any other protocol or obfs fails at start, since
// sending plain Shadowsocks to such a server fails every connection.
#pragma once

#include <string>

#include "shadowsocks_backend.h"

namespace vc::alt {

struct ShadowsocksRSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string password;
  std::string method;
  std::string protocol;
  std::string protocol_param;  // never logged: auth_* protocols carry a user key
  std::string obfs;
  std::string obfs_param;
};

class ShadowsocksRBackend final : public ShadowsocksBackend {
 public:
  ShadowsocksRBackend(BackendContext context, ShadowsocksRSettings settings);

  // Fails (domain "SSR", code 4) unless the protocol is origin and the obfs
  // plain, and as ShadowsocksBackend does for the method.
  std::optional<Error> start() override;

  const std::string& effective_protocol() const { return effective_protocol_; }
  const std::string& effective_obfs() const { return effective_obfs_; }

 protected:
  void log_start() override;
  void log_accepted(const ConnectionInfo& info) override;

 private:
  std::optional<Error> settings_error() const;
  std::optional<Error> dial_refusal() const override { return settings_error(); }

  std::string protocol_;
  std::string obfs_;
  bool protocol_param_set_;
  bool obfs_param_set_;
  std::string effective_protocol_;
  std::string effective_obfs_;
};

}  // namespace vc::alt
