// The backend that connects each accepted connection straight to the
// destination the client addressed.
#pragma once

#include "backend.h"

namespace vc::alt {

class DirectBackend final : public ListeningBackend {
 public:
  static constexpr std::size_t kConnectionCap = 512;
  explicit DirectBackend(BackendContext context);

 protected:
  void log_start() override;
  void log_listening() override;
  void log_stop() override;
  void log_limit(const ConnectionInfo& info, std::size_t count) override;
  void log_accepted(const ConnectionInfo& info) override;
  void log_upstream_failed(const ConnectionInfo& info, const Error& error) override;
  void log_upstream_ready(const ConnectionInfo& info) override;
  void log_send_error(const ConnectionInfo& info, const Error& error) override;
  void log_relay_end(const ConnectionInfo& info, const std::optional<Error>& error) override;
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;
};

}  // namespace vc::alt
