// The LAN address: the dump reader on hand-made messages, and the loop's
// netlink watch in a network namespace of its own.

#include "engine/lan_address.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace {

using vc::DefaultRouteReader;

// One netlink message: header, body, then (type, 4-byte value) attributes.
std::vector<uint8_t> message(uint16_t type, const void* body, size_t body_len,
                             std::vector<std::pair<uint16_t, uint32_t>> attrs) {
  std::vector<uint8_t> out(NLMSG_LENGTH(body_len));
  memcpy(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(out.data())), body, body_len);
  for (auto [kind, value] : attrs) {
    size_t at = NLMSG_ALIGN(out.size());
    out.resize(at + RTA_SPACE(4));
    auto* a = reinterpret_cast<rtattr*>(out.data() + at);
    a->rta_type = kind;
    a->rta_len = RTA_LENGTH(4);
    memcpy(RTA_DATA(a), &value, 4);
  }
  auto* nh = reinterpret_cast<nlmsghdr*>(out.data());
  nh->nlmsg_type = type;
  nh->nlmsg_len = static_cast<uint32_t>(out.size());
  return out;
}

std::vector<uint8_t> route(uint8_t family, uint8_t dst_len, uint8_t table, int oif, const char* prefsrc) {
  rtmsg rt{};
  rt.rtm_family = family;
  rt.rtm_dst_len = dst_len;
  rt.rtm_table = table;
  std::vector<std::pair<uint16_t, uint32_t>> attrs{{RTA_OIF, static_cast<uint32_t>(oif)}};
  if (prefsrc != nullptr) attrs.push_back({RTA_PREFSRC, inet_addr(prefsrc)});
  return message(RTM_NEWROUTE, &rt, sizeof rt, attrs);
}

std::vector<uint8_t> address(int index, const char* local) {
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  ifa.ifa_index = static_cast<uint32_t>(index);
  return message(RTM_NEWADDR, &ifa, sizeof ifa, {{IFA_ADDRESS, inet_addr(local)}, {IFA_LOCAL, inet_addr(local)}});
}

std::string text(uint32_t a) {
  char out[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, out, sizeof out);
  return out;
}

TEST(DefaultRouteReader, DumpsToAddress) {
  struct Row {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    bool needs_addresses;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"preferred source", {route(AF_INET, 0, RT_TABLE_MAIN, 2, "192.168.1.20")}, false, "192.168.1.20"},
      {"address of the interface",
       {route(AF_INET, 0, RT_TABLE_MAIN, 3, nullptr), address(2, "10.0.0.2"), address(3, "192.168.7.9"),
        address(3, "192.168.7.10")},
       true,
       "192.168.7.9"},
      {"first default route wins",
       {route(AF_INET, 0, RT_TABLE_MAIN, 2, "10.1.1.1"), route(AF_INET, 0, RT_TABLE_MAIN, 3, "10.2.2.2")},
       false,
       "10.1.1.1"},
      {"other tables, prefixes and families",
       {route(AF_INET, 0, 200, 2, "10.1.1.1"), route(AF_INET, 24, RT_TABLE_MAIN, 2, "10.1.1.2"),
        route(AF_INET6, 0, RT_TABLE_MAIN, 2, "10.1.1.3")},
       false,
       "0.0.0.0"},
  };
  for (const Row& row : rows) {
    DefaultRouteReader reader;
    for (const auto& m : row.messages) {
      const auto* nh = reinterpret_cast<const nlmsghdr*>(m.data());
      reader.feed(nh);
      if (nh->nlmsg_type == RTM_NEWROUTE) {
        EXPECT_EQ(reader.needs_addresses(), row.needs_addresses) << row.name;
      }
    }
    EXPECT_EQ(text(reader.address()), row.expected) << row.name;
  }
  // A message cut short of its body is ignored.
  auto cut = route(AF_INET, 0, RT_TABLE_MAIN, 2, "10.9.9.9");
  reinterpret_cast<nlmsghdr*>(cut.data())->nlmsg_len = NLMSG_LENGTH(2);
  DefaultRouteReader reader;
  reader.feed(reinterpret_cast<const nlmsghdr*>(cut.data()));
  EXPECT_EQ(reader.address(), 0u);
}

// The loop learns a default route that appears after it started, from the
// netlink event alone; each loop watches for itself, so one loop's watch
// going leaves the other's seeing the change.
bool watch_scenario() {
  if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) return false;
  if (vc::default_route_ipv4() != 0) return false;
  int error = 0;
  vc_loop_t* first = vc_loop_new(&error);
  vc_loop_t* loop = vc_loop_new(&error);
  if (first == nullptr || loop == nullptr) return false;
  // Each loop's watch keeps the address of its own engine.
  std::atomic<uint32_t> first_address{0}, address{0};
  vc::lan_address_refresh(address);
  bool ok = address.load() == 0;
  vc::LanAddressWatcherPtr first_watch = vc::lan_address_watch(first, first_address);
  vc::LanAddressWatcherPtr watch = vc::lan_address_watch(loop, address);
  ok = ok && first_watch != nullptr && watch != nullptr;
  first_watch.reset();
  vc_loop_destroy(first);
  ok = ok && std::system("ip addr add 10.77.0.1/8 dev lo && ip route add default dev lo src 10.77.0.1") == 0;
  for (int pass = 0; pass < 100 && address.load() == 0; ++pass) vc_loop_run_once(loop, 100);
  ok = ok && text(address.load()) == "10.77.0.1" && first_address.load() == 0;
  if (!ok) fprintf(stderr, "LAN address %s\n", text(address.load()).c_str());
  watch.reset();
  vc_loop_destroy(loop);
  return ok;
}

TEST(LanAddressWatch, DefaultRouteAddedLaterIsSeen) {
  if (!vc::testing::can_unshare_network()) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_TRUE(vc::testing::run_in_child(watch_scenario));
}

}  // namespace
