#include "direct_backend.h"

namespace vc::alt {

DirectBackend::DirectBackend(BackendContext context)
    : ListeningBackend(std::move(context), FrameValues{"DirectBackend", 64, kConnectionCap, {}}) {}

void DirectBackend::log_start() { log(LogLevel::info, "Starting DirectBackend (local mode — no proxy)"); }

void DirectBackend::log_listening() { log(LogLevel::info, "DirectBackend listening on port 1080"); }

void DirectBackend::log_stop() { log(LogLevel::info, "DirectBackend stopped"); }

void DirectBackend::log_limit(const ConnectionInfo& info, std::size_t count) {
  ListeningBackend::log_limit(info, count);
  file_log("WARNING", "[DIRECT] " + info.tag + " LIMIT reached (" + std::to_string(count) + ")");
}

void DirectBackend::log_accepted(const ConnectionInfo& info) {
  file_log("INFO", "[DIRECT] new connection: " + info.tag);
  file_log("INFO", "[DIRECT] " + info.tag + " forwarding → " + info.host + ":" + std::to_string(info.port));
}

void DirectBackend::log_upstream_failed(const ConnectionInfo& info, const Error& error) {
  log(LogLevel::error, "[" + info.tag + "] Connection failed: " + error.text);
  file_log("ERROR", "[DIRECT] " + info.tag + " NWConnection FAILED: " + error.text);
}

void DirectBackend::log_upstream_ready(const ConnectionInfo& info) {
  file_log("INFO", "[DIRECT] " + info.tag + " NWConnection READY — starting relay");
}

void DirectBackend::log_send_error(const ConnectionInfo& info, const Error& error) {
  file_log("ERROR", "[DIRECT] " + info.tag + " send error: " + error.text);
}

void DirectBackend::log_relay_end(const ConnectionInfo& info, const std::optional<Error>& error) {
  if (error) file_log("ERROR", "[DIRECT] " + info.tag + " relay error: " + error->text);
}

Endpoint DirectBackend::upstream_endpoint(const ConnectionInfo& info) const { return {info.host, info.port}; }

std::unique_ptr<Session> DirectBackend::make_session(const std::string&, std::uint16_t) {
  return std::make_unique<Session>();
}

void DirectBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = "Local";
  record.destination_ip = info.host;
  record.policy = "DIRECT";
}

}  // namespace vc::alt
