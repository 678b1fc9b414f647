#include "netlink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vindle::tunnel {

NetlinkMessage::NetlinkMessage(std::uint16_t type, std::uint16_t flags) : buffer_(NLMSG_HDRLEN, 0) {
  header()->nlmsg_len = NLMSG_HDRLEN;
  header()->nlmsg_type = type;
  header()->nlmsg_flags = flags | NLM_F_REQUEST;
}

void NetlinkMessage::append(const void* data, size_t length) {
  size_t start = buffer_.size();
  buffer_.resize(start + NLMSG_ALIGN(length), 0);
  if (data && length) std::memcpy(buffer_.data() + start, data, length);
  header()->nlmsg_len = static_cast<std::uint32_t>(buffer_.size());
}

void NetlinkMessage::addAttribute(std::uint16_t type, const void* data, size_t length) {
  rtattr attribute{};
  attribute.rta_type = type;
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  size_t start = buffer_.size();
  buffer_.resize(start + RTA_SPACE(length), 0);
  std::memcpy(buffer_.data() + start, &attribute, sizeof attribute);
  if (length) std::memcpy(buffer_.data() + start + RTA_LENGTH(0), data, length);
  header()->nlmsg_len = static_cast<std::uint32_t>(buffer_.size());
}

void NetlinkMessage::addString(std::uint16_t type, std::string_view text) {
  std::string copy(text);
  addAttribute(type, copy.c_str(), copy.size() + 1);
}

size_t NetlinkMessage::beginNested(std::uint16_t type) {
  size_t start = buffer_.size();
  addAttribute(type | NLA_F_NESTED, nullptr, 0);
  return start;
}

void NetlinkMessage::endNested(size_t handle) {
  auto* attribute = reinterpret_cast<rtattr*>(buffer_.data() + handle);
  attribute->rta_len = static_cast<unsigned short>(buffer_.size() - handle);
}

NetlinkSocket NetlinkSocket::open(std::uint32_t groups, std::error_code& error) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) {
    error = std::error_code(errno, std::system_category());
    return {};
  }
  int one = 1;
  ::setsockopt(fd.get(), SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof one);
  if (groups) {
    int size = 1 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = std::error_code(errno, std::system_category());
    return {};
  }
  error.clear();
  return NetlinkSocket(std::move(fd));
}

std::error_code NetlinkSocket::send(NetlinkMessage& message) {
  message.header()->nlmsg_seq = sequence_++;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const auto& bytes = message.bytes();
  ssize_t sent;
  do {
    sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::error_code(errno, std::system_category());
  return {};
}

namespace {

// Receives answers to `sequence` and hands each to `visit`; returns when an
// error/ack (or NLMSG_DONE) arrives.
std::error_code receiveAnswers(int fd, std::uint32_t sequence,
                               const std::function<void(const netlink::Message&)>& visit) {
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t received;
    do {
      received = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return std::error_code(errno, std::system_category());
    if (received == 0) return std::make_error_code(std::errc::connection_aborted);
    auto answers = netlink::readAnswers({buffer.data(), static_cast<size_t>(received)}, sequence, visit);
    switch (answers.end) {
      case netlink::AnswerEnd::more:
        continue;
      case netlink::AnswerEnd::done:
      case netlink::AnswerEnd::acknowledged:
        return {};
      case netlink::AnswerEnd::failed:
      case netlink::AnswerEnd::malformed:
        return std::error_code(answers.error, std::system_category());
    }
  }
}

}  // namespace

std::error_code NetlinkSocket::request(NetlinkMessage& message) {
  message.header()->nlmsg_flags |= NLM_F_ACK;
  if (auto error = send(message)) return error;
  return receiveAnswers(fd_.get(), message.header()->nlmsg_seq, {});
}

std::error_code NetlinkSocket::dump(NetlinkMessage& message,
                                    const std::function<void(const netlink::Message&)>& visit) {
  message.header()->nlmsg_flags |= NLM_F_DUMP;
  if (auto error = send(message)) return error;
  return receiveAnswers(fd_.get(), message.header()->nlmsg_seq, visit);
}

std::string IPPrefix::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes, buffer, sizeof buffer);
  return std::string(buffer) + "/" + std::to_string(prefixLength);
}

bool parsePrefix(std::string_view address, int prefix, bool mask, IPPrefix& out) {
  std::string text(address);
  IPPrefix result;
  if (inet_pton(AF_INET, text.c_str(), result.bytes) == 1) {
    result.family = AF_INET;
    if (prefix < 0 || prefix > 32) return false;
  } else if (inet_pton(AF_INET6, text.c_str(), result.bytes) == 1) {
    result.family = AF_INET6;
    if (prefix < 0 || prefix > 128) return false;
  } else {
    return false;
  }
  result.prefixLength = prefix;
  if (mask) {
    size_t total = result.family == AF_INET ? 4 : 16;
    for (size_t i = 0; i < total; ++i) {
      int bitsHere = prefix - static_cast<int>(i) * 8;
      if (bitsHere >= 8) continue;
      result.bytes[i] &= bitsHere <= 0 ? 0 : static_cast<std::uint8_t>(0xFF << (8 - bitsHere));
    }
  }
  out = result;
  return true;
}

}  // namespace vindle::tunnel
