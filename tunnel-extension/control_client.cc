#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vindle::tunnel {

namespace {

std::error_code errnoError(int value) { return std::error_code(value, std::system_category()); }

}  // namespace

std::optional<sockaddr_un> controlSocketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

std::optional<ControlClient> ControlClient::connect(const std::filesystem::path& path, std::error_code& error) {
  auto address = controlSocketAddress(path);
  if (!address) {
    error = std::make_error_code(std::errc::filename_too_long);
    return std::nullopt;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    error = errnoError(errno);
    return std::nullopt;
  }
  error.clear();
  return ControlClient(std::move(fd));
}

std::error_code ControlClient::sendRaw(std::string_view record) {
  if (::send(fd_.get(), record.data(), record.size(), MSG_NOSIGNAL) < 0) return errnoError(errno);
  return {};
}

std::optional<ControlMessage> ControlClient::receive(std::chrono::milliseconds timeout, std::error_code& error) {
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) {
    error = ready == 0 ? std::make_error_code(std::errc::timed_out) : errnoError(errno);
    return std::nullopt;
  }
  std::vector<char> buffer(kControlMaxMessage + 1);
  ssize_t length = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC);
  if (length <= 0) {
    error = length == 0 ? std::make_error_code(std::errc::connection_reset) : errnoError(errno);
    return std::nullopt;
  }
  auto decoded = decodeControlMessage(std::string_view(buffer.data(), std::min<size_t>(length, buffer.size())));
  if (!decoded.message) {
    error = std::make_error_code(std::errc::bad_message);
    return std::nullopt;
  }
  error.clear();
  return decoded.message;
}

std::optional<ControlMessage> ControlClient::request(std::string_view kind, std::string_view body,
                                                     std::chrono::milliseconds timeout, std::error_code& error) {
  ControlMessage message{ControlMessageType::request, nextId_++, std::string(kind), std::string(body)};
  auto record = encodeControlMessage(message);
  if (record.empty()) {
    error = std::make_error_code(std::errc::message_size);
    return std::nullopt;
  }
  if ((error = sendRaw(std::string_view(reinterpret_cast<const char*>(record.data()), record.size())))) {
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    auto answer = receive(left, error);
    if (!answer) return std::nullopt;
    if (answer->type == ControlMessageType::event) {
      events_.push_back(std::move(*answer));
      continue;
    }
    if (answer->type == ControlMessageType::reply && answer->id == message.id) return answer;
  }
}

std::optional<ControlMessage> ControlClient::nextEvent(std::chrono::milliseconds timeout, std::error_code& error) {
  if (!events_.empty()) {
    ControlMessage event = std::move(events_.front());
    events_.erase(events_.begin());
    error.clear();
    return event;
  }
  for (;;) {
    auto answer = receive(timeout, error);
    if (!answer || answer->type == ControlMessageType::event) return answer;
  }
}

}  // namespace vindle::tunnel
