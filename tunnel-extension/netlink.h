#pragma once

#include <sys/socket.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/netlink_reader.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

// Builds one rtnetlink request: the header, the family header of the message
// type (ifinfomsg, ifaddrmsg, rtmsg, fib_rule_hdr) and attributes, nested where
// needed. Sizes stay aligned to NLMSG_ALIGNTO / RTA_ALIGNTO.
class NetlinkMessage {
 public:
  NetlinkMessage(std::uint16_t type, std::uint16_t flags);

  template <typename Header>
  Header& familyHeader() {
    static_assert(sizeof(Header) % NLMSG_ALIGNTO == 0);
    if (buffer_.size() == NLMSG_HDRLEN) append(nullptr, sizeof(Header));
    return *reinterpret_cast<Header*>(buffer_.data() + NLMSG_HDRLEN);
  }

  void addAttribute(std::uint16_t type, const void* data, size_t length);
  void addU32(std::uint16_t type, std::uint32_t value) { addAttribute(type, &value, sizeof value); }
  void addString(std::uint16_t type, std::string_view text);  // NUL-terminated
  // Opens a nested attribute; endNested(handle) fixes its length.
  size_t beginNested(std::uint16_t type);
  void endNested(size_t handle);

  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_.data()); }
  const std::vector<std::uint8_t>& bytes() const { return buffer_; }

 private:
  void append(const void* data, size_t length);

  std::vector<std::uint8_t> buffer_;
};

// A NETLINK_ROUTE socket in the calling thread's network namespace.
class NetlinkSocket {
 public:
  // `groups`: RTMGRP_* multicast groups to join (0 for a request socket).
  static NetlinkSocket open(std::uint32_t groups, std::error_code& error);

  NetlinkSocket() = default;
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Sends `message` with NLM_F_ACK and waits for the kernel's answer.
  std::error_code request(NetlinkMessage& message);
  // Sends a dump request and calls `visit` for every answer until NLMSG_DONE.
  std::error_code dump(NetlinkMessage& message, const std::function<void(const netlink::Message&)>& visit);

 private:
  explicit NetlinkSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  std::error_code send(NetlinkMessage& message);

  UniqueFd fd_;
  std::uint32_t sequence_ = 1;
};

// Address text with its family and raw bytes; destinations are masked to the
// prefix (the kernel refuses routes with host bits set).
struct IPPrefix {
  int family = 0;  // AF_INET or AF_INET6
  std::uint8_t bytes[16] = {};
  int prefixLength = 0;
  size_t size() const { return family == AF_INET ? 4 : 16; }
  std::string text() const;
};

// Parses "address" with `prefix`; host bits beyond the prefix are cleared when
// `mask` is set. False for unparsable text or an out-of-range prefix.
bool parsePrefix(std::string_view address, int prefix, bool mask, IPPrefix& out);

}  // namespace vindle::tunnel
