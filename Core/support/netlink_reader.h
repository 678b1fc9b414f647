#pragma once

// Reading rtnetlink answers and notifications: the messages of one received
// buffer, the attributes of one message, and how a request's answers end
// (NLMSG_DONE, an acknowledgement, or the kernel's errno in NLMSG_ERROR).
//
// Every length is checked against the bytes that were received: a message or
// attribute whose length runs past its container, or is shorter than its own
// header, ends the walk and marks it malformed. Family headers (rtmsg,
// ifinfomsg, ifaddrmsg, ...) and attribute values are copied out, so the
// buffer needs no particular alignment.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vindle::netlink {

using Bytes = std::span<const std::uint8_t>;

class Attributes;

// One attribute: its type without the nested/byte-order flags, and its value.
struct Attribute {
  std::uint16_t type = 0;
  Bytes payload;

  // A 32-bit value in host order; nullopt when the value is shorter.
  std::optional<std::uint32_t> u32() const;
  // The text up to the first NUL or the end of the value.
  std::string_view text() const;
  // The attributes nested in this one.
  Attributes nested() const;
};

// The attributes packed in `bytes`, each padded to RTA_ALIGNTO.
class Attributes {
 public:
  Attributes() = default;
  explicit Attributes(Bytes bytes) : bytes_(bytes) {}

  class Iterator {
   public:
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const Attribute& operator*() const { return current_; }
    const Attribute* operator->() const { return &current_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(const Iterator& other) const;

   private:
    friend class Attributes;
    explicit Iterator(Bytes rest);
    void load();

    Bytes rest_;
    Attribute current_;
    bool end_ = true;
  };

  Iterator begin() const { return Iterator(bytes_); }
  Iterator end() const { return Iterator(); }
  // The first attribute of `type`.
  std::optional<Attribute> find(std::uint16_t type) const;
  // True when the bytes end in something that is not a whole attribute.
  bool malformed() const;

 private:
  Bytes bytes_;
};

// One message whose header and length were checked against its buffer.
class Message {
 public:
  // A message inside a buffer already walked (its nlmsg_len bytes are there):
  // for code that is handed a bare header. nullopt for a null pointer or a
  // length shorter than the header.
  static std::optional<Message> at(const nlmsghdr* header);

  std::uint16_t type() const { return header_.nlmsg_type; }
  std::uint16_t flags() const { return header_.nlmsg_flags; }
  std::uint32_t sequence() const { return header_.nlmsg_seq; }
  // The whole message, header included (nlmsg_len bytes).
  Bytes bytes() const { return bytes_; }
  // What follows the header.
  Bytes payload() const { return bytes_.subspan(NLMSG_HDRLEN); }
  const nlmsghdr* header() const { return reinterpret_cast<const nlmsghdr*>(bytes_.data()); }

  // The family header that starts the payload, copied; nullopt when the
  // payload is shorter.
  template <typename Header>
  std::optional<Header> familyHeader() const {
    Bytes rest = payload();
    if (rest.size() < sizeof(Header)) return std::nullopt;
    Header out;
    std::memcpy(&out, rest.data(), sizeof out);
    return out;
  }
  // The attributes after a family header of `Header`; none when the message
  // cannot hold that header.
  template <typename Header>
  Attributes attributes() const {
    return attributesAfter(sizeof(Header));
  }
  Attributes attributesAfter(std::size_t familyHeaderSize) const;

  // NLMSG_ERROR: the kernel's errno as a positive number, 0 for an
  // acknowledgement, EBADMSG when the message cannot hold an nlmsgerr.
  // nullopt for every other type.
  std::optional<int> error() const;

 private:
  explicit Message(Bytes bytes);
  Bytes bytes_;
  nlmsghdr header_{};
};

// The messages of one received datagram, in order, each padded to
// NLMSG_ALIGNTO.
class MessageReader {
 public:
  explicit MessageReader(Bytes buffer) : rest_(buffer) {}
  MessageReader(const void* data, std::size_t size) : rest_(static_cast<const std::uint8_t*>(data), size) {}

  // The next message; nullopt at the end of the buffer or at a length that
  // lies (then malformed() is true and the walk stays ended).
  std::optional<Message> next();
  bool malformed() const { return malformed_; }

 private:
  Bytes rest_;
  bool malformed_ = false;
};

// The parts of a route message that callers read. RTA_TABLE wins over the
// 8-bit table of the header; the addresses are empty when absent.
struct Route {
  rtmsg header{};
  std::uint32_t table = 0;
  std::uint32_t outputInterface = 0;  // 0: none named
  std::uint32_t priority = 0;
  Bytes destination;
  Bytes gateway;
  Bytes preferredSource;
};
// nullopt when the message cannot hold an rtmsg (its type is not checked).
std::optional<Route> readRoute(const Message& message);

// The parts of an address message that callers read (empty when absent).
struct Address {
  ifaddrmsg header{};
  Bytes local;    // IFA_LOCAL
  Bytes address;  // IFA_ADDRESS: the peer's on point-to-point links
};
// nullopt when the message cannot hold an ifaddrmsg (its type is not checked).
std::optional<Address> readAddress(const Message& message);

// The text of an address value of `family` (AF_INET or AF_INET6); empty when
// the value is not that family's size.
std::string addressText(int family, Bytes value);

// How one buffer of answers to a request left it.
enum class AnswerEnd {
  more,          // the buffer ended before the request did: receive again
  done,          // NLMSG_DONE: the dump is complete
  acknowledged,  // NLMSG_ERROR with 0
  failed,        // NLMSG_ERROR with the kernel's errno (in `error`)
  malformed,     // a length that lies: nothing more can be read
};

struct Answers {
  AnswerEnd end = AnswerEnd::more;
  int error = 0;  // positive errno when `end` is failed, EBADMSG when malformed
};

// Reads one buffer of answers to the request sent with `sequence` (0 takes
// every sequence): hands each other message to `visit` and stops at the first
// NLMSG_DONE or NLMSG_ERROR. Messages of other sequences are skipped.
Answers readAnswers(Bytes buffer, std::uint32_t sequence, const std::function<void(const Message&)>& visit);

}  // namespace vindle::netlink
