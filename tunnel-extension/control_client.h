#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "control_protocol.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

// The address of the control socket at `path`; none when the path does not fit
// a Unix socket address.
std::optional<sockaddr_un> controlSocketAddress(const std::filesystem::path& path);

// A small blocking client for the application side.
class ControlClient {
 public:
  static std::optional<ControlClient> connect(const std::filesystem::path& path, std::error_code& error);

  // Sends a request and waits (up to `timeout`) for its reply; events that
  // arrive meanwhile are kept for nextEvent().
  std::optional<ControlMessage> request(std::string_view kind, std::string_view body,
                                        std::chrono::milliseconds timeout, std::error_code& error);
  std::optional<ControlMessage> nextEvent(std::chrono::milliseconds timeout, std::error_code& error);
  // Sends raw bytes as one record (tests of the server's refusals).
  std::error_code sendRaw(std::string_view record);
  std::optional<ControlMessage> receive(std::chrono::milliseconds timeout, std::error_code& error);
  // The connection's socket, for an owner that ends a wait in nextEvent()
  // from another thread (shutdown(2) on it).
  int descriptor() const { return fd_.get(); }

 private:
  explicit ControlClient(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  std::uint32_t nextId_ = 1;
  std::vector<ControlMessage> events_;
};

}  // namespace vindle::tunnel
