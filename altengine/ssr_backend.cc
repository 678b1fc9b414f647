#include "ssr_backend.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace vc::alt {

namespace {

template <std::size_t N>
std::string effective(const std::string& configured, const std::array<const char*, N>& known) {
  std::string name = vindle::ascii::toLower(configured);
  for (const char* k : known)
    if (name == k) return name;
  return known[0];
}

constexpr std::array<const char*, 4> kProtocols{"origin", "auth_sha1_v4", "auth_aes128_md5", "auth_aes128_sha1"};
constexpr std::array<const char*, 4> kObfs{"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};

}  // namespace

ShadowsocksRBackend::ShadowsocksRBackend(BackendContext context, ShadowsocksRSettings settings)
    : ShadowsocksBackend(std::move(context),
                         ShadowsocksSettings{settings.server_address, settings.server_port, settings.password,
                                             settings.method},
                         "SSRBackend"),
      protocol_(settings.protocol),
      obfs_(settings.obfs),
      protocol_param_set_(!settings.protocol_param.empty()),
      obfs_param_set_(!settings.obfs_param.empty()),
      effective_protocol_(effective(settings.protocol, kProtocols)),
      effective_obfs_(effective(settings.obfs, kObfs)) {}

std::optional<Error> ShadowsocksRBackend::settings_error() const {
  if (vindle::ascii::toLower(protocol_) != "origin") return Error{"SSR", 4, "ShadowsocksR protocol " + protocol_ + " is not supported"};
  if (vindle::ascii::toLower(obfs_) != "plain") return Error{"SSR", 4, "ShadowsocksR obfs " + obfs_ + " is not supported"};
  if (auto error = method_error()) return Error{"SSR", error->code, error->text};
  return std::nullopt;
}

std::optional<Error> ShadowsocksRBackend::start() {
  if (auto error = settings_error()) {
    log_start();
    log(LogLevel::error, "Cannot start: " + error->text);
    file_log("ERROR", "SSR: " + error->text);
    return error;
  }
  auto error = ListeningBackend::start();
  if (error && error->domain == class_name()) error->domain = "SSR";
  return error;
}

void ShadowsocksRBackend::log_start() {
  log_starting("ShadowsocksR", settings().server_address, settings().server_port);
  file_log("INFO", "SSR: protocol=" + effective_protocol_ + " obfs=" + effective_obfs_ + " method=" + settings().method);
  if (vindle::ascii::toLower(protocol_) != effective_protocol_) {
    log(LogLevel::error, "SSR protocol '" + protocol_ + "' is not fully supported, using origin");
    file_log("WARNING", "SSR: unsupported protocol " + protocol_ + ", using origin");
  }
  if (vindle::ascii::toLower(obfs_) != effective_obfs_) {
    log(LogLevel::error, "SSR obfs '" + obfs_ + "' is not fully supported, using plain");
    file_log("WARNING", "SSR: unsupported obfs " + obfs_ + ", using plain");
  }
  if (protocol_param_set_ || obfs_param_set_) {
    file_log("INFO", std::string("SSR: protocolParam=") + (protocol_param_set_ ? "set" : "unset") +
                         " obfsParam=" + (obfs_param_set_ ? "set" : "unset"));
  }
}

void ShadowsocksRBackend::log_accepted(const ConnectionInfo& info) {
  log(LogLevel::info, "[" + info.tag + "] Proxying via ShadowsocksR");
  file_log("INFO", "SSR: [" + info.tag + "] protocol=" + effective_protocol_ + " obfs=" + effective_obfs_);
}

}  // namespace vc::alt
