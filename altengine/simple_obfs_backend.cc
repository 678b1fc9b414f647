#include "simple_obfs_backend.h"

#include "egress.h"

namespace vc::alt {

std::optional<ObfsType> obfs_type_from(const std::string& text) {
  if (text == "http") return ObfsType::http;
  if (text == "tls") return ObfsType::tls;
  return std::nullopt;
}

const char* obfs_type_text(ObfsType type) { return type == ObfsType::tls ? "tls" : "http"; }

SimpleObfsBackend::SimpleObfsBackend(ObfsType type, std::string host, std::shared_ptr<TransportBackend> base,
                                     Sinks sinks)
    : type_(type), host_(std::move(host)), base_(std::move(base)), sinks_(std::move(sinks)) {
  if (!host_error()) base_->set_disguise(Disguise{obfs_type_text(type_), host_});
}

std::optional<Error> SimpleObfsBackend::host_error() const {
  if (has_line_break(host_) || host_.size() > 255) return Error{"SimpleObfsBackend", 1, "Invalid obfs host"};
  return std::nullopt;
}

std::optional<Error> SimpleObfsBackend::start() {
  if (auto error = host_error()) {
    if (sinks_.log) sinks_.log(LogLevel::error, "SimpleObfsBackend", "Cannot start: invalid obfs host");
    return error;
  }
  if (auto error = base_->start()) return error;
  if (sinks_.log)
    sinks_.log(LogLevel::info, "SimpleObfsBackend",
               std::string("Started simple-obfs (") + obfs_type_text(type_) + ") for " + host_);
  if (sinks_.file_log) sinks_.file_log("INFO", std::string("simple-obfs: type=") + obfs_type_text(type_) + " host=" + host_);
  return std::nullopt;
}

void SimpleObfsBackend::stop() { base_->stop(); }

void SimpleObfsBackend::dial(const std::string& host, std::uint16_t port, DialDone done) {
  if (auto error = host_error()) {
    std::move(done)(error, nullptr);
    return;
  }
  base_->dial(host, port, std::move(done));
}

void SimpleObfsBackend::dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                                DialDone done) {
  if (auto error = host_error()) return post_dial_error(executor, std::move(*error), std::move(done));
  base_->dial_on(std::move(executor), host, port, std::move(done));
}

void SimpleObfsBackend::relay_upstream(std::shared_ptr<EgressChannel> channel, const std::string& host,
                                       std::uint16_t port, std::function<void(std::shared_ptr<EgressHandler>)> attach) {
  if (host_error()) {
    channel->close();
    return;
  }
  base_->relay_upstream(std::move(channel), host, port, std::move(attach));
}

}  // namespace vc::alt
