#include "login_proxy_backend.h"

namespace vc::alt {

LoginProxyBackend::LoginProxyBackend(BackendContext context, FrameValues frame, Settings settings, std::string protocol)
    : ServerBackend(std::move(context), std::move(frame), {settings.server_address, settings.server_port}),
      settings_(std::move(settings)), protocol_(std::move(protocol)) {
  if (settings_.use_tls) tls_ = std::make_unique<TlsUpstream>(ListeningBackend::connector(), settings_.server_address);
}

Upstream& LoginProxyBackend::connector() { return tls_ != nullptr ? *tls_ : ListeningBackend::connector(); }

void LoginProxyBackend::log_start() {
  log(LogLevel::info, "Starting " + protocol_ + " backend → " + settings_.server_address + ":" +
                          std::to_string(settings_.server_port) + " (TLS: " + (settings_.use_tls ? "1" : "0") + ")");
}

}  // namespace vc::alt
