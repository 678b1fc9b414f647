#include "support/netlink_reader.h"

#include <linux/if_link.h>
#include <sys/socket.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vindle::netlink {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Appends one attribute (padded) to `out`.
void attribute(Buffer& out, std::uint16_t type, const void* value, std::size_t length) {
  rtattr head{};
  head.rta_type = type;
  head.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  std::size_t at = out.size();
  out.resize(at + RTA_SPACE(length), 0);
  std::memcpy(out.data() + at, &head, sizeof head);
  if (length != 0) std::memcpy(out.data() + at + RTA_LENGTH(0), value, length);
}

void u32(Buffer& out, std::uint16_t type, std::uint32_t value) { attribute(out, type, &value, sizeof value); }

// One message: header, `body`, then `attributes`; appended to `out` padded.
void message(Buffer& out, std::uint16_t type, std::uint32_t sequence, const Buffer& body, const Buffer& attributes = {}) {
  nlmsghdr head{};
  head.nlmsg_type = type;
  head.nlmsg_seq = sequence;
  head.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + NLMSG_ALIGN(body.size()) + attributes.size());
  std::size_t at = out.size();
  out.resize(at + NLMSG_ALIGN(head.nlmsg_len), 0);
  std::memcpy(out.data() + at, &head, sizeof head);
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(at + NLMSG_HDRLEN));
  std::copy(attributes.begin(), attributes.end(),
            out.begin() + static_cast<std::ptrdiff_t>(at + NLMSG_HDRLEN + NLMSG_ALIGN(body.size())));
}

template <typename T>
Buffer bytesOf(const T& value) {
  Buffer out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// A default route in table 254 through interface 7, metric 100.
Buffer routeMessage(std::uint32_t sequence) {
  rtmsg route{};
  route.rtm_family = AF_INET;
  route.rtm_table = RT_TABLE_MAIN;
  Buffer attributes;
  u32(attributes, RTA_OIF, 7);
  u32(attributes, RTA_PRIORITY, 100);
  Buffer out;
  message(out, RTM_NEWROUTE, sequence, bytesOf(route), attributes);
  return out;
}

Buffer errorMessage(std::uint32_t sequence, int error) {
  nlmsgerr answer{};
  answer.error = error;
  Buffer out;
  message(out, NLMSG_ERROR, sequence, bytesOf(answer));
  return out;
}

Buffer doneMessage(std::uint32_t sequence) {
  Buffer out;
  message(out, NLMSG_DONE, sequence, bytesOf(0));
  return out;
}

Buffer join(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void setU32(Buffer& buffer, std::size_t offset, std::uint32_t value) {
  std::memcpy(buffer.data() + offset, &value, sizeof value);
}
void setU16(Buffer& buffer, std::size_t offset, std::uint16_t value) {
  std::memcpy(buffer.data() + offset, &value, sizeof value);
}

struct AnswerCase {
  const char* name;
  Buffer buffer;
  std::uint32_t sequence;
  AnswerEnd end;
  int error;
  int visited;  // data messages handed on
};

std::vector<AnswerCase> answerCases() {
  std::vector<AnswerCase> cases;
  cases.push_back({"dump of two routes, then done", join({routeMessage(5), routeMessage(5), doneMessage(5)}), 5,
                   AnswerEnd::done, 0, 2});
  cases.push_back({"buffer ends inside the dump", join({routeMessage(5), routeMessage(5)}), 5, AnswerEnd::more, 0, 2});
  cases.push_back({"empty buffer", {}, 5, AnswerEnd::more, 0, 0});
  cases.push_back({"acknowledgement", errorMessage(9, 0), 9, AnswerEnd::acknowledged, 0, 0});
  cases.push_back({"kernel errno", errorMessage(9, -EEXIST), 9, AnswerEnd::failed, EEXIST, 0});
  cases.push_back({"positive error is not an errno", errorMessage(9, 17), 9, AnswerEnd::failed, EBADMSG, 0});
  cases.push_back({"other sequences skipped", join({routeMessage(4), errorMessage(4, -EPERM), routeMessage(5), doneMessage(5)}),
                   5, AnswerEnd::done, 0, 1});
  cases.push_back({"sequence 0 takes every answer", join({routeMessage(4), routeMessage(5), doneMessage(6)}), 0,
                   AnswerEnd::done, 0, 2});
  cases.push_back({"messages after done are left", join({doneMessage(5), routeMessage(5)}), 5, AnswerEnd::done, 0, 0});
  {
    Buffer shortError;
    message(shortError, NLMSG_ERROR, 9, Buffer(2, 0));
    cases.push_back({"error too short for nlmsgerr", shortError, 9, AnswerEnd::failed, EBADMSG, 0});
  }
  {
    Buffer longer = join({routeMessage(5), doneMessage(5)});
    setU32(longer, 0, static_cast<std::uint32_t>(longer.size() + 4));
    cases.push_back({"length past the buffer", longer, 5, AnswerEnd::malformed, EBADMSG, 0});
  }
  {
    Buffer shorter = join({routeMessage(5), doneMessage(5)});
    setU32(shorter, 0, NLMSG_HDRLEN - 1);
    cases.push_back({"length shorter than the header", shorter, 5, AnswerEnd::malformed, EBADMSG, 0});
  }
  {
    Buffer zero = routeMessage(5);
    setU32(zero, 0, 0);
    cases.push_back({"length zero (would loop)", zero, 5, AnswerEnd::malformed, EBADMSG, 0});
  }
  {
    Buffer tail = join({routeMessage(5), Buffer(6, 0xFF)});
    cases.push_back({"bytes after the last message", tail, 5, AnswerEnd::malformed, EBADMSG, 1});
  }
  return cases;
}

TEST(NetlinkReader, AnswersEndAsTheKernelSaid) {
  for (const auto& c : answerCases()) {
    int visited = 0;
    Answers answers = readAnswers(c.buffer, c.sequence, [&](const Message& m) {
      ++visited;
      EXPECT_EQ(m.type(), RTM_NEWROUTE) << c.name;
    });
    EXPECT_EQ(answers.end, c.end) << c.name;
    EXPECT_EQ(answers.error, c.error) << c.name;
    EXPECT_EQ(visited, c.visited) << c.name;
  }
}

TEST(NetlinkReader, RouteFieldsReadFromAnyAlignment) {
  Buffer route = routeMessage(3);
  // One byte off the start: family headers and values are copied, not cast.
  Buffer shifted(1, 0);
  shifted.insert(shifted.end(), route.begin(), route.end());
  MessageReader reader(shifted.data() + 1, route.size());
  auto m = reader.next();
  ASSERT_TRUE(m);
  auto header = m->familyHeader<rtmsg>();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->rtm_table, RT_TABLE_MAIN);
  auto attributes = m->attributes<rtmsg>();
  ASSERT_TRUE(attributes.find(RTA_OIF));
  EXPECT_EQ(attributes.find(RTA_OIF)->u32(), 7u);
  EXPECT_EQ(attributes.find(RTA_PRIORITY)->u32(), 100u);
  EXPECT_FALSE(attributes.find(RTA_GATEWAY));
  EXPECT_FALSE(attributes.malformed());
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.malformed());
}

// Every prefix of a well-formed buffer reads without going past it: whole
// messages come out, a cut one marks the walk malformed.
TEST(NetlinkReader, TruncatedAtEveryByte) {
  Buffer whole = join({routeMessage(1), doneMessage(1)});
  const std::size_t first = routeMessage(1).size();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    Buffer part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    int visited = 0;
    Answers answers = readAnswers(part, 1, [&](const Message&) { ++visited; });
    bool boundary = cut == 0 || cut == first;
    EXPECT_EQ(answers.end, boundary ? AnswerEnd::more : AnswerEnd::malformed) << "cut at " << cut;
    EXPECT_EQ(visited, cut >= first ? 1 : 0) << "cut at " << cut;
  }
}

struct AttributeCase {
  const char* name;
  Buffer bytes;
  std::vector<std::uint16_t> types;  // what the walk yields, in order
  bool malformed;
};

std::vector<AttributeCase> attributeCases() {
  std::vector<AttributeCase> cases;
  Buffer two;
  u32(two, RTA_OIF, 1);
  attribute(two, RTA_DST, "\x0a\x00\x00", 3);  // padded to four
  cases.push_back({"two attributes", two, {RTA_OIF, RTA_DST}, false});
  {
    Buffer unpadded = two;
    unpadded.pop_back();  // the last attribute's padding may be missing
    cases.push_back({"last one unpadded", unpadded, {RTA_OIF, RTA_DST}, false});
  }
  {
    Buffer past = two;
    setU16(past, RTA_SPACE(4), 64);
    cases.push_back({"length past the end", past, {RTA_OIF}, true});
  }
  {
    Buffer shorter = two;
    setU16(shorter, 0, 2);
    cases.push_back({"length shorter than its header", shorter, {}, true});
  }
  {
    Buffer tail = two;
    tail.insert(tail.end(), {1, 2});
    cases.push_back({"two stray bytes", tail, {RTA_OIF, RTA_DST}, true});
  }
  {
    Buffer flagged;
    u32(flagged, IFLA_LINKINFO | NLA_F_NESTED, 0);
    cases.push_back({"flags stripped from the type", flagged, {IFLA_LINKINFO}, false});
  }
  return cases;
}

TEST(NetlinkReader, AttributeWalk) {
  for (const auto& c : attributeCases()) {
    Attributes attributes{Bytes(c.bytes)};
    std::vector<std::uint16_t> types;
    for (const Attribute& a : attributes) types.push_back(a.type);
    EXPECT_EQ(types, c.types) << c.name;
    EXPECT_EQ(attributes.malformed(), c.malformed) << c.name;
  }
}

TEST(NetlinkReader, NestedTextAndShortValues) {
  Buffer inner;
  attribute(inner, IFLA_INFO_KIND, "wireguard\0", 10);
  Buffer outer;
  attribute(outer, IFLA_IFNAME, "eth0", 4);  // no NUL: the text stops at the value's end
  attribute(outer, IFLA_LINKINFO | NLA_F_NESTED, inner.data(), inner.size());
  attribute(outer, IFLA_MTU, "\x05\xdc", 2);
  Attributes attributes{Bytes(outer)};
  EXPECT_EQ(attributes.find(IFLA_IFNAME)->text(), "eth0");
  EXPECT_EQ(attributes.find(IFLA_LINKINFO)->nested().find(IFLA_INFO_KIND)->text(), "wireguard");
  EXPECT_FALSE(attributes.find(IFLA_MTU)->u32()) << "a value shorter than four bytes is no u32";
}

TEST(NetlinkReader, BareHeaderAndShortFamilyHeader) {
  EXPECT_FALSE(Message::at(nullptr));
  Buffer tiny;
  message(tiny, RTM_NEWROUTE, 1, Buffer(4, 0));  // shorter than an rtmsg
  auto m = Message::at(reinterpret_cast<const nlmsghdr*>(tiny.data()));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->familyHeader<rtmsg>());
  EXPECT_EQ(m->attributes<rtmsg>().begin(), m->attributes<rtmsg>().end());
  setU32(tiny, 0, 3);
  EXPECT_FALSE(Message::at(reinterpret_cast<const nlmsghdr*>(tiny.data())));
}

// The fields callers read from route and address dumps.
TEST(NetlinkReader, RouteAndAddressFields) {
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_table = RT_TABLE_UNSPEC;  // the 8-bit field cannot hold table 5650
  header.rtm_dst_len = 8;
  Buffer attributes;
  u32(attributes, RTA_TABLE, 5650);
  attribute(attributes, RTA_OIF, "\x07\x00", 2);  // too short to be an index
  attribute(attributes, RTA_DST, "\x0a\x00\x00\x00", 4);
  attribute(attributes, RTA_GATEWAY, "\x0a\x00\x00", 3);  // not an IPv4 address
  Buffer bytes;
  message(bytes, RTM_NEWROUTE, 1, bytesOf(header), attributes);
  auto route = readRoute(*MessageReader(bytes).next());
  ASSERT_TRUE(route);
  EXPECT_EQ(route->table, 5650u);
  EXPECT_EQ(route->outputInterface, 0u);
  EXPECT_EQ(route->header.rtm_dst_len, 8);
  EXPECT_EQ(addressText(AF_INET, route->destination), "10.0.0.0");
  EXPECT_EQ(addressText(AF_INET, route->gateway), "");
  EXPECT_EQ(addressText(AF_INET6, route->destination), "") << "the size names the family";
  EXPECT_TRUE(route->preferredSource.empty());

  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET6;
  ifa.ifa_index = 3;
  const std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Buffer addressAttributes;
  attribute(addressAttributes, IFA_ADDRESS, v6, sizeof v6);
  Buffer addressBytes;
  message(addressBytes, RTM_NEWADDR, 1, bytesOf(ifa), addressAttributes);
  auto address = readAddress(*MessageReader(addressBytes).next());
  ASSERT_TRUE(address);
  EXPECT_EQ(address->header.ifa_index, 3u);
  EXPECT_TRUE(address->local.empty());
  EXPECT_EQ(addressText(AF_INET6, address->address), "2001:db8::1");

  Buffer cut;
  message(cut, RTM_NEWROUTE, 1, Buffer(4, 0));
  EXPECT_FALSE(readRoute(*MessageReader(cut).next()));
  EXPECT_FALSE(readAddress(*MessageReader(cut).next()));
}

}  // namespace
}  // namespace vindle::netlink
