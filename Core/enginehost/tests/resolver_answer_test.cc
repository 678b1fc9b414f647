#include <arpa/nameser.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginehost/host_network.h"

namespace vindle::enginehost {
namespace {

using Buffer = std::vector<std::uint8_t>;
using Kind = ResolverAnswer::Kind;

// An answer to query 0xBEEF for a.test with `rcode` and the given answers
// (each a type and its data), the owner pointing at the question.
Buffer answer(int rcode, std::vector<std::pair<std::uint16_t, Buffer>> records) {
  Buffer out = {0xBE, 0xEF, 0x81, static_cast<std::uint8_t>(0x80 | rcode), 0, 1, 0,
                static_cast<std::uint8_t>(records.size()), 0, 0, 0, 0};
  out.insert(out.end(), {1, 'a', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1});
  for (const auto& [type, data] : records) {
    out.insert(out.end(), {0xC0, 12, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1, 0, 0,
                           0, 60, 0, static_cast<std::uint8_t>(data.size())});
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

struct Case {
  const char* name;
  Buffer message;
  int type;
  Kind kind;
  std::optional<std::string> address;
};

TEST(ResolverAnswer, ReadsTheFirstAddressOfTheAskedType) {
  const Buffer v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Buffer trailing = answer(0, {{ns_t_a, {192, 0, 2, 1}}});
  trailing.push_back(0);
  Buffer cut = answer(0, {{ns_t_a, {192, 0, 2, 1}}});
  cut.pop_back();
  Buffer headerOnly = answer(0, {});
  headerOnly.resize(12);
  Buffer otherId = answer(0, {});
  otherId[1] = 0xEE;
  const Case cases[] = {
      {"first A after a CNAME", answer(0, {{ns_t_cname, {0xC0, 12}}, {ns_t_a, {192, 0, 2, 1}}, {ns_t_a, {192, 0, 2, 2}}}),
       ns_t_a, Kind::answered, "192.0.2.1"},
      {"AAAA asked", answer(0, {{ns_t_a, {192, 0, 2, 1}}, {ns_t_aaaa, v6}}), ns_t_aaaa, Kind::answered, "2001:db8::1"},
      {"no record of that type", answer(0, {{ns_t_a, {192, 0, 2, 1}}}), ns_t_aaaa, Kind::answered, std::nullopt},
      {"A of the wrong size", answer(0, {{ns_t_a, {192, 0, 2}}}), ns_t_a, Kind::answered, std::nullopt},
      {"name missing", answer(ns_r_nxdomain, {}), ns_t_a, Kind::nameMissing, std::nullopt},
      {"server failure", answer(ns_r_servfail, {}), ns_t_a, Kind::failed, std::nullopt},
      {"other identifier", otherId, ns_t_a, Kind::notOurs, std::nullopt},
      {"bytes after the last record", trailing, ns_t_a, Kind::malformed, std::nullopt},
      {"last record cut", cut, ns_t_a, Kind::malformed, std::nullopt},
      {"question counted, none there", headerOnly, ns_t_a, Kind::malformed, std::nullopt},
  };
  const unsigned char id[2] = {0xBE, 0xEF};
  for (const auto& c : cases) {
    ResolverAnswer read = readResolverAnswer(c.message.data(), c.message.size(), id, c.type);
    EXPECT_EQ(read.kind, c.kind) << c.name;
    EXPECT_EQ(read.address, c.address) << c.name;
  }
}

}  // namespace
}  // namespace vindle::enginehost
