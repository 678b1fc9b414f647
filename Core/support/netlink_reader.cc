#include "support/netlink_reader.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace vindle::netlink {
namespace {

// The attribute at the start of `rest`, and `rest` moved past it. False at the
// end of the bytes or at a length that lies (`bad` then tells which).
bool takeAttribute(Bytes& rest, Attribute& out, bool& bad) {
  bad = false;
  if (rest.empty()) return false;
  rtattr head{};
  if (rest.size() < sizeof head) {
    bad = true;
    return false;
  }
  std::memcpy(&head, rest.data(), sizeof head);
  if (head.rta_len < sizeof head || head.rta_len > rest.size()) {
    bad = true;
    return false;
  }
  out.type = static_cast<std::uint16_t>(head.rta_type & NLA_TYPE_MASK);
  out.payload = rest.subspan(RTA_LENGTH(0), head.rta_len - RTA_LENGTH(0));
  rest = rest.subspan(std::min<std::size_t>(RTA_ALIGN(head.rta_len), rest.size()));
  return true;
}

}  // namespace

std::optional<std::uint32_t> Attribute::u32() const {
  if (payload.size() < sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, payload.data(), sizeof value);
  return value;
}

std::string_view Attribute::text() const {
  auto* begin = reinterpret_cast<const char*>(payload.data());
  auto nul = std::find(payload.begin(), payload.end(), std::uint8_t{0});
  return std::string_view(begin, static_cast<std::size_t>(nul - payload.begin()));
}

Attributes Attribute::nested() const { return Attributes(payload); }

Attributes::Iterator::Iterator(Bytes rest) : rest_(rest), end_(false) { load(); }

void Attributes::Iterator::load() {
  bool bad = false;
  if (!takeAttribute(rest_, current_, bad)) {
    rest_ = {};
    current_ = {};
    end_ = true;
  }
}

Attributes::Iterator& Attributes::Iterator::operator++() {
  if (!end_) load();
  return *this;
}

bool Attributes::Iterator::operator==(const Iterator& other) const {
  if (end_ || other.end_) return end_ == other.end_;
  return current_.payload.data() == other.current_.payload.data();
}

std::optional<Attribute> Attributes::find(std::uint16_t type) const {
  for (const Attribute& attribute : *this) {
    if (attribute.type == type) return attribute;
  }
  return std::nullopt;
}

bool Attributes::malformed() const {
  Bytes rest = bytes_;
  Attribute attribute;
  bool bad = false;
  while (takeAttribute(rest, attribute, bad)) {
  }
  return bad;
}

Message::Message(Bytes bytes) : bytes_(bytes) { std::memcpy(&header_, bytes.data(), sizeof header_); }

std::optional<Message> Message::at(const nlmsghdr* header) {
  if (header == nullptr) return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, reinterpret_cast<const std::uint8_t*>(header) + offsetof(nlmsghdr, nlmsg_len), sizeof length);
  if (length < NLMSG_HDRLEN) return std::nullopt;
  return Message(Bytes(reinterpret_cast<const std::uint8_t*>(header), length));
}

Attributes Message::attributesAfter(std::size_t familyHeaderSize) const {
  std::size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(familyHeaderSize);
  if (bytes_.size() < offset) return Attributes();
  return Attributes(bytes_.subspan(offset));
}

std::optional<int> Message::error() const {
  if (type() != NLMSG_ERROR) return std::nullopt;
  auto answer = familyHeader<nlmsgerr>();
  if (!answer) return EBADMSG;
  // The kernel sends minus the errno; a positive or absurd value is not one.
  if (answer->error > 0 || answer->error < -4095) return EBADMSG;
  return -answer->error;
}

std::optional<Message> MessageReader::next() {
  if (rest_.empty() || malformed_) return std::nullopt;
  nlmsghdr head{};
  if (rest_.size() < sizeof head) {
    malformed_ = true;
    return std::nullopt;
  }
  std::memcpy(&head, rest_.data(), sizeof head);
  if (head.nlmsg_len < NLMSG_HDRLEN || head.nlmsg_len > rest_.size()) {
    malformed_ = true;
    return std::nullopt;
  }
  auto message = Message::at(reinterpret_cast<const nlmsghdr*>(rest_.data()));
  rest_ = rest_.subspan(std::min<std::size_t>(NLMSG_ALIGN(head.nlmsg_len), rest_.size()));
  return message;
}

std::optional<Route> readRoute(const Message& message) {
  auto header = message.familyHeader<rtmsg>();
  if (!header) return std::nullopt;
  Route route;
  route.header = *header;
  route.table = header->rtm_table;
  for (const Attribute& attribute : message.attributes<rtmsg>()) {
    switch (attribute.type) {
      case RTA_TABLE: route.table = attribute.u32().value_or(route.table); break;
      case RTA_OIF: route.outputInterface = attribute.u32().value_or(0); break;
      case RTA_PRIORITY: route.priority = attribute.u32().value_or(0); break;
      case RTA_DST: route.destination = attribute.payload; break;
      case RTA_GATEWAY: route.gateway = attribute.payload; break;
      case RTA_PREFSRC: route.preferredSource = attribute.payload; break;
      default: break;
    }
  }
  return route;
}

std::optional<Address> readAddress(const Message& message) {
  auto header = message.familyHeader<ifaddrmsg>();
  if (!header) return std::nullopt;
  Address address;
  address.header = *header;
  for (const Attribute& attribute : message.attributes<ifaddrmsg>()) {
    if (attribute.type == IFA_LOCAL) address.local = attribute.payload;
    if (attribute.type == IFA_ADDRESS) address.address = attribute.payload;
  }
  return address;
}

std::string addressText(int family, Bytes value) {
  std::size_t size = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
  if (size == 0 || value.size() != size) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, value.data(), text, sizeof text) == nullptr) return {};
  return text;
}

Answers readAnswers(Bytes buffer, std::uint32_t sequence, const std::function<void(const Message&)>& visit) {
  MessageReader reader(buffer);
  while (auto message = reader.next()) {
    if (sequence != 0 && message->sequence() != sequence) continue;
    if (message->type() == NLMSG_DONE) return {AnswerEnd::done, 0};
    if (auto error = message->error()) {
      if (*error == 0) return {AnswerEnd::acknowledged, 0};
      return {AnswerEnd::failed, *error};
    }
    if (visit) visit(*message);
  }
  if (reader.malformed()) return {AnswerEnd::malformed, EBADMSG};
  return {AnswerEnd::more, 0};
}

}  // namespace vindle::netlink
