#include <net/if_arp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dns_broker.h"
#include "dns_takeover.h"
#include "tunnel_state_record.h"
#include "file_safety.h"
#include "network_path.h"
#include "network_platform.h"
#include "path_monitor.h"
#include "recording_log.h"
#include "route_policy.h"
#include "support/files.h"
#include "testing/manual_executor.h"
#include "testing/test_directory.h"

namespace vindle::tunnel {
namespace {

using ::testing::ElementsAre;
using testing::RecordingLog;
using vindle::testing::TempDirectory;

std::string readText(const std::filesystem::path& path) {
  std::error_code error;
  return readFileNoFollow(path, error).value_or("<missing>");
}

// --- Routing plan -----------------------------------------------------------

std::vector<std::string> texts(const std::vector<PlannedRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& route : routes) out.push_back((route.throwRoute ? "throw " : "") + route.destination.text());
  return out;
}

TEST(RoutingPlanTest, IncludedViaTunnelExcludedAsThrowWithHostBitsCleared) {
  RecordingLog log;
  TunRouteOptions routes{.tunExcludedRoutes = std::vector<std::string>{"10.1.2.3/8", "2001:db8::1/32"},
                         .tunIncludedRoutes = {"100.64.0.0/10"},
                         .hideVpnIcon = true};
  auto settings = buildNetworkSettings(true, std::string("203.0.113.1"), routes, log, {});
  auto plan = buildRoutingPlan(settings, true, log);
  EXPECT_THAT(texts(plan.ipv4),
              ElementsAre("0.0.0.0/0", "1.0.0.0/8", "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/5", "16.0.0.0/4", "32.0.0.0/3",
                          "64.0.0.0/2", "128.0.0.0/1", "198.18.0.0/15", "100.64.0.0/10", "throw 10.0.0.0/8",
                          "throw 172.16.0.0/12", "throw 192.168.0.0/16", "throw 203.0.113.1/32",
                          "throw 0.0.0.0/31"));
  EXPECT_THAT(texts(plan.ipv6), ElementsAre("::ffff:0:c612:0:0/111", "::ffff:198.18.0.0/111", "::/0",
                                            "throw 2001:db8::/32", "throw ::/31"));
}

TEST(RoutingPlanTest, ExclusionWinsOverInclusionOfSameNetwork) {
  RecordingLog log;
  TunRouteOptions routes{.tunExcludedRoutes = std::vector<std::string>{"198.18.0.0/15"}};
  auto plan = buildRoutingPlan(buildNetworkSettings(true, std::nullopt, routes, log, {}), true, log);
  auto list = texts(plan.ipv4);
  EXPECT_THAT(list, ::testing::Contains("throw 198.18.0.0/15"));
  EXPECT_THAT(list, ::testing::Not(::testing::Contains("198.18.0.0/15")));
}

TEST(RoutingPlanTest, WithoutHostIPv6OnlyIPv4IsPlanned) {
  RecordingLog log;
  auto plan = buildRoutingPlan(buildNetworkSettings(true, std::nullopt, {}, log, {}), false, log);
  EXPECT_FALSE(plan.withIPv6);
  EXPECT_TRUE(plan.ipv6.empty());
  EXPECT_EQ(plan.ipv4.size(), 14u);
}

TEST(NetlinkMessageTest, AttributesAreAlignedAndNestedLengthsFixed) {
  NetlinkMessage message(RTM_NEWROUTE, NLM_F_CREATE);
  message.familyHeader<rtmsg>().rtm_family = AF_INET;
  message.addAttribute(RTA_DST, "\x0a\x00\x00", 3);  // padded to 4
  auto nested = message.beginNested(RTA_MULTIPATH);
  message.addU32(RTA_OIF, 7);
  message.endNested(nested);
  const auto& bytes = message.bytes();
  EXPECT_EQ(bytes.size() % 4, 0u);
  EXPECT_EQ(message.header()->nlmsg_len, bytes.size());
  std::vector<std::uint16_t> types;
  auto read = vindle::netlink::Message::at(message.header());
  ASSERT_TRUE(read);
  for (const auto& attribute : read->attributes<rtmsg>()) {
    types.push_back(attribute.type);
    if (attribute.type == RTA_MULTIPATH) {
      EXPECT_EQ(attribute.payload.size(), 8u);
    }
  }
  EXPECT_THAT(types, ElementsAre(RTA_DST, RTA_MULTIPATH));
}

TEST(ParsePrefixTest, MasksHostBits) {
  IPPrefix prefix;
  ASSERT_TRUE(parsePrefix("10.1.2.3", 8, true, prefix));
  EXPECT_EQ(prefix.text(), "10.0.0.0/8");
  ASSERT_TRUE(parsePrefix("2001:db8:ffff::1", 33, true, prefix));
  EXPECT_EQ(prefix.text(), "2001:db8:8000::/33");
  EXPECT_FALSE(parsePrefix("10.0.0.0", 33, true, prefix));
  EXPECT_FALSE(parsePrefix("nonsense", 8, true, prefix));
}

// --- Path change filter and coalescing --------------------------------------

struct FakeRouteMessage {
  nlmsghdr header;
  rtmsg route;
  rtattr tableAttribute;
  std::uint32_t table;
  rtattr oifAttribute;
  std::uint32_t oif;
};

FakeRouteMessage routeMessage(std::uint32_t table, std::uint32_t oif) {
  FakeRouteMessage m{};
  m.header.nlmsg_len = sizeof m;
  m.header.nlmsg_type = RTM_NEWROUTE;
  m.route.rtm_family = AF_INET;
  m.route.rtm_table = RT_TABLE_UNSPEC;
  m.tableAttribute = {RTA_LENGTH(4), RTA_TABLE};
  m.table = table;
  m.oifAttribute = {RTA_LENGTH(4), RTA_OIF};
  m.oif = oif;
  return m;
}

TEST(NetworkChangeFilterTest, IgnoresOwnTableAndTunnel) {
  NetworkChangeFilter filter{.ignoredIfindex = 9, .ignoredTable = 5650};
  auto own = routeMessage(5650, 2);
  auto viaTunnel = routeMessage(RT_TABLE_MAIN, 9);
  auto host = routeMessage(RT_TABLE_MAIN, 2);
  EXPECT_FALSE(isRelevantNetworkChange(&own.header, filter));
  EXPECT_FALSE(isRelevantNetworkChange(&viaTunnel.header, filter));
  EXPECT_TRUE(isRelevantNetworkChange(&host.header, filter));

  struct {
    nlmsghdr header;
    ifaddrmsg address;
  } addr{};
  addr.header.nlmsg_len = sizeof addr;
  addr.header.nlmsg_type = RTM_NEWADDR;
  addr.address.ifa_index = 9;
  EXPECT_FALSE(isRelevantNetworkChange(&addr.header, filter));
  addr.address.ifa_index = 3;
  EXPECT_TRUE(isRelevantNetworkChange(&addr.header, filter));

  nlmsghdr truncated{};
  truncated.nlmsg_len = sizeof truncated;
  truncated.nlmsg_type = RTM_NEWLINK;
  EXPECT_FALSE(isRelevantNetworkChange(&truncated, filter));
}

TEST(ChangeCoalescerTest, BurstRunsOnceAndChangeDuringRunArmsOneMore) {
  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor executor(clock);
  int runs = 0;
  ChangeCoalescer* self = nullptr;
  bool notifyDuringFirstRun = true;
  ChangeCoalescer coalescer(executor, std::chrono::milliseconds(500), [&] {
    ++runs;
    if (notifyDuringFirstRun) {
      notifyDuringFirstRun = false;
      self->notify();
    }
  });
  self = &coalescer;
  for (int i = 0; i < 10; ++i) coalescer.notify();
  executor.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(runs, 0);
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(runs, 1);
  executor.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(runs, 2);
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(runs, 2);
  coalescer.notify();
  coalescer.cancel();
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(runs, 2);
}

TEST(NetworkPathTest, ClassifiesInterfaces) {
  struct Case {
    unsigned short type;
    const char* kind;
    const char* name;
    bool wireless;
    InterfaceKind expected;
  };
  for (const auto& c : {Case{ARPHRD_LOOPBACK, "", "lo", false, InterfaceKind::loopback},
                        Case{ARPHRD_ETHER, "", "enp3s0", false, InterfaceKind::wiredEthernet},
                        Case{ARPHRD_ETHER, "", "wlp2s0", true, InterfaceKind::wifi},
                        Case{ARPHRD_NONE, "", "wwan0", false, InterfaceKind::cellular},
                        Case{ARPHRD_ETHER, "veth", "eth0", false, InterfaceKind::wiredEthernet},
                        Case{ARPHRD_ETHER, "bridge", "docker0", false, InterfaceKind::other},
                        Case{ARPHRD_NONE, "tun", "tun0", false, InterfaceKind::other},
                        Case{ARPHRD_NONE, "wireguard", "wg0", false, InterfaceKind::other}}) {
    EXPECT_EQ(classifyInterface(c.type, c.kind, c.name, c.wireless), c.expected) << c.name;
  }
}

TEST(NetworkPathTest, KindSetKeepsOnlyPhysicalKinds) {
  NetworkPath path{PathStatus::satisfied,
                   {{"lo", 1, InterfaceKind::loopback},
                    {"wlan0", 2, InterfaceKind::wifi},
                    {"docker0", 3, InterfaceKind::other},
                    {"wlan1", 4, InterfaceKind::wifi},
                    {"eth0", 5, InterfaceKind::wiredEthernet}}};
  EXPECT_EQ(kindSetText(path.kindSet()), "[wifi, wiredEthernet]");
  EXPECT_EQ(kindSetText({}), "[]");
  EXPECT_EQ(interfaceNames(path), "lo, wlan0, docker0, wlan1, eth0");
  EXPECT_EQ(pathStatusName(path.status), "satisfied");
}

// --- DNS ----------------------------------------------------------------------

TEST(ResolvConfTest, ParsesNameserversOnly) {
  EXPECT_THAT(parseResolvConfServers("# comment\nsearch lan\nnameserver 192.0.2.1\nnameserver  fe80::1%eth0\n"
                                     "nameserver bogus\noptions edns0\nnameserver 2001:db8::53 # trailing\n"),
              ElementsAre("192.0.2.1", "fe80::1%eth0", "2001:db8::53"));
}

TEST(ResolvConfBackendTest, SwapsAndRestoresFile) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "resolv.conf";
  std::ofstream(path) << "nameserver 192.0.2.1\n";
  ::chmod(path.c_str(), 0640);
  auto backend = makeResolvConfDnsBackend(path, dir.path());
  ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
  EXPECT_THAT(readText(path), ::testing::HasSubstr("nameserver 198.18.0.2\n"));
  EXPECT_THAT(readText(path), ::testing::Not(::testing::HasSubstr("192.0.2.1")));
  // Applying again (a re-apply) keeps the first backup.
  ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
  ASSERT_FALSE(backend->restore());
  EXPECT_EQ(readText(path), "nameserver 192.0.2.1\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "resolv.conf.backup"));
}

TEST(ResolvConfBackendTest, RestoresSymbolicLinkFromRecordAfterCrash) {
  TempDirectory dir{"vindle-tunnel"};
  std::ofstream(dir.path() / "stub.conf") << "nameserver 127.0.0.53\n";
  auto path = dir.path() / "resolv.conf";
  std::filesystem::create_symlink(dir.path() / "stub.conf", path);
  Json record;
  {
    auto backend = makeResolvConfDnsBackend(path, dir.path());
    ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    record = backend->record();
    // The backend is dropped without restore(), like a crashed helper.
  }
  RecordingLog log;
  // From the record the backend kept beside its backup, not from the state file.
  ASSERT_EQ(record.value("kind", ""), "symlink");
  ASSERT_FALSE(restoreResolvConfFromOwnRecord(path, dir.path(), log));
  ASSERT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), dir.path() / "stub.conf");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "resolv.conf.record.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "resolv.conf.backup"));
}

TEST(ResolvConfBackendTest, LeavesNewerFileFromSomeoneElse) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "resolv.conf";
  std::ofstream(path) << "nameserver 192.0.2.1\n";
  auto backend = makeResolvConfDnsBackend(path, dir.path());
  ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
  std::ofstream(path) << "nameserver 192.0.2.99\n";  // a DHCP client rewrote it meanwhile
  ASSERT_FALSE(backend->restore());
  EXPECT_EQ(readText(path), "nameserver 192.0.2.99\n");
}

// DHCP hooks and VPN scripts add lines to resolv.conf in place while the
// tunnel is up: the original servers come back with the added lines after
// them, and only a file without our nameserver line is someone else's.
TEST(ResolvConfMergeTest, KeepsAddedLinesAndLeavesReplacedFiles) {
  const std::string ours = "# Written by vindleproxy-tunnel while the tunnel is up; restored when it stops.\n"
                           "nameserver 198.18.0.2\n";
  struct Case {
    const char* name;
    std::string original;
    std::string current;
    std::optional<std::string> merged;
  };
  std::vector<Case> cases = {
      {"untouched", "nameserver 192.0.2.53\n", ours, "nameserver 192.0.2.53\n"},
      {"line appended", "nameserver 192.0.2.53\n", ours + "nameserver 192.0.2.99\n",
       "nameserver 192.0.2.53\nnameserver 192.0.2.99\n"},
      {"line put first", "nameserver 192.0.2.53\n", "search lan\n" + ours, "nameserver 192.0.2.53\nsearch lan\n"},
      {"original without a final newline", "nameserver 192.0.2.53", ours + "options edns0\n",
       "nameserver 192.0.2.53\noptions edns0\n"},
      {"a line the original holds already", "nameserver 192.0.2.53\n", ours + "nameserver 192.0.2.53\n",
       "nameserver 192.0.2.53\n"},
      {"our line with a CR", "nameserver 192.0.2.53\n", "nameserver 198.18.0.2\r\nsearch lan\n",
       "nameserver 192.0.2.53\nsearch lan\n"},
      {"replaced by a DHCP client", "nameserver 192.0.2.53\n", "nameserver 192.0.2.99\n", std::nullopt},
      {"emptied", "nameserver 192.0.2.53\n", "", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mergedResolvConf(row.original, row.current, ours), row.merged);
  }
}

TEST(ResolvConfBackendTest, EditedInPlaceKeepsTheAddedLineAndTheOriginalServers) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "resolv.conf";
  std::ofstream(path) << "nameserver 192.0.2.1\n";
  auto backend = makeResolvConfDnsBackend(path, dir.path());
  ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
  std::ofstream(path, std::ios::app) << "nameserver 192.0.2.99\n";  // a VPN script's line
  ASSERT_FALSE(backend->restore());
  EXPECT_EQ(readText(path), "nameserver 192.0.2.1\nnameserver 192.0.2.99\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "resolv.conf.backup"));
}

TEST(ResolvConfBackendTest, FileDeletedWhileConnectedIsWrittenBack) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "resolv.conf";
  std::ofstream(path) << "nameserver 192.0.2.1\n";
  auto backend = makeResolvConfDnsBackend(path, dir.path());
  ASSERT_FALSE(backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}}));
  std::filesystem::remove(path);
  ASSERT_FALSE(backend->restore());
  EXPECT_EQ(readText(path), "nameserver 192.0.2.1\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A restore that cannot read resolv.conf (which may still hold our
// nameserver line) keeps the backup and root's record, so that the cleanup
// after it puts the original back; only a file that is no longer ours lets
// the backup go. Run as a user of its own, for whom a mode of 0 bars reading.
TEST(ResolvConfBackendTest, UnreadableFileKeepsTheBackupUntilARestoreSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to act as another user)";
  TempDirectory dir{"vindle-tunnel"};
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  const auto path = dir.path() / "resolv.conf";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failed step is its own exit status.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    std::ofstream(path) << "nameserver 192.0.2.1\n";
    auto backend = makeResolvConfDnsBackend(path, dir.path());
    if (backend->apply({"vindle0", 5, {"198.18.0.2"}, {""}})) ::_exit(11);
    ::chmod(path.c_str(), 0);
    if (!backend->restore()) ::_exit(12);  // the file could not be read: that is an error
    if (!std::filesystem::exists(dir.path() / "resolv.conf.backup")) ::_exit(13);
    ::chmod(path.c_str(), 0644);
    RecordingLog log;
    if (restoreResolvConfFromOwnRecord(path, dir.path(), log)) ::_exit(14);
    if (readText(path) != "nameserver 192.0.2.1\n") ::_exit(15);
    if (std::filesystem::exists(dir.path() / "resolv.conf.backup")) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The record root restores from is its own: one another user owns or may
// write, a link, or a malformed one is logged and ignored, and resolv.conf
// stays as it is.
TEST(ResolvConfBackendTest, OnlyRootsOwnRecordIsRestoredFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (files of another owner)";
  const std::string record = R"({"kind":"file","written":"nameserver 198.18.0.2\n","mode":420,"inPlace":false})";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    uid_t owner;
    bool link;
    mode_t directoryMode;
  };
  std::vector<Case> cases = {
      {"writable by others", record, 0666, 0, false, 0700},
      {"owned by the service user", record, 0600, 65534, false, 0700},
      {"a link to a record", record, 0600, 0, true, 0700},
      {"in a directory others may write", record, 0600, 0, false, 0777},
      {"malformed", "{\"kind\":", 0600, 0, false, 0700},
      {"mode from the record is never group or world writable", "", 0600, 0, false, 0700},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDirectory dir{"vindle-tunnel"};
    auto own = dir.path() / "own";
    std::filesystem::create_directories(own);
    auto path = dir.path() / "resolv.conf";
    std::ofstream(path) << "nameserver 198.18.0.2\n";
    ::chmod(path.c_str(), 0644);
    std::ofstream(own / "resolv.conf.backup") << "nameserver 192.0.2.66\n";
    ::chmod((own / "resolv.conf.backup").c_str(), 0600);
    std::string text = row.text;
    bool restores = text.empty();
    if (restores) text = R"({"kind":"file","written":"nameserver 198.18.0.2\n","mode":438})";
    auto recordPath = own / "resolv.conf.record.json";
    if (row.link) {
      std::ofstream(dir.path() / "elsewhere.json") << text;
      std::filesystem::create_symlink(dir.path() / "elsewhere.json", recordPath);
    } else {
      std::ofstream(recordPath) << text;
      ::chmod(recordPath.c_str(), row.mode);
      ASSERT_EQ(::chown(recordPath.c_str(), row.owner, static_cast<gid_t>(-1)), 0);
    }
    ::chmod(own.c_str(), row.directoryMode);
    RecordingLog log;
    EXPECT_FALSE(restoreResolvConfFromOwnRecord(path, own, log));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    if (restores) {
      EXPECT_EQ(readText(path), "nameserver 192.0.2.66\n");
    } else {
      EXPECT_EQ(readText(path), "nameserver 198.18.0.2\n");
      EXPECT_THAT(log.matching("Tunnel: " + recordPath.string()), ::testing::SizeIs(1));
    }
  }
}

TEST(TunnelStateRecordTest, FieldsOfAnotherKindAreAbsentNeverAnException) {
  auto state = parseTunnelStateRecord(
      R"({"pid":"7","tunName":"../eth0","table":"main","rulePriority":-1,"bypassMark":22096,"dns":[1]})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pid, 0);
  EXPECT_EQ(state->tunName, "");
  EXPECT_FALSE(state->table);
  EXPECT_FALSE(state->rulePriority);
  EXPECT_EQ(state->bypassMark, std::optional<std::uint32_t>(22096));
  EXPECT_EQ(state->dnsBackend, "");
  EXPECT_FALSE(parseTunnelStateRecord("{\"pid\":1,"));
  EXPECT_FALSE(parseTunnelStateRecord("[]"));
  auto ours = parseTunnelStateRecord(R"({"tunName":"vindle0","dns":{"backend":"resolved","ifindex":9}})");
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->tunName, "vindle0");
  EXPECT_EQ(ours->dnsBackend, "resolved");
  EXPECT_EQ(ours->resolvedInterfaceIndex, 9);
}

TEST(ResolvConfTest, DetectsResolvedStub) {
  TempDirectory dir{"vindle-tunnel"};
  auto stub = dir.path() / "stub.conf";
  std::ofstream(stub) << "nameserver 127.0.0.53\noptions edns0 trust-ad\n";
  auto plain = dir.path() / "plain.conf";
  std::ofstream(plain) << "nameserver 192.0.2.1\n";
  EXPECT_TRUE(resolvConfUsesResolved(stub));
  EXPECT_FALSE(resolvConfUsesResolved(plain));
  EXPECT_FALSE(resolvConfUsesResolved(dir.path() / "missing"));
}

TEST(SystemResolversTest, ReadsInjectedPathWithoutTunnelServer) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "resolv.conf";
  std::ofstream(path) << "nameserver 192.0.2.7\nnameserver 198.18.0.2\n";
  EXPECT_THAT(readSystemResolvers(path), ElementsAre("192.0.2.7"));
}

// --- File safety ----------------------------------------------------------------

TEST(FileSafetyTest, RefusesConfigurationWritableByOthers) {
  TempDirectory dir{"vindle-tunnel"};
  auto path = dir.path() / "config.json";
  std::ofstream(path) << "{}";
  struct Case {
    mode_t mode;
    bool accepted;
  };
  for (auto [mode, accepted] : {Case{0600, true}, Case{0644, true}, Case{0666, false}, Case{0602, false}}) {
    ::chmod(path.c_str(), mode);
    std::string reason;
    EXPECT_EQ(!checkConfigurationFile(path, &reason), accepted) << std::oct << mode << " " << reason;
  }
  ::chmod(path.c_str(), 0620);
  if (::chown(path.c_str(), ::geteuid(), 4242) == 0) {
    EXPECT_EQ(checkConfigurationFile(path), std::errc::permission_denied);  // group-writable, group not root
  }
  auto link = dir.path() / "link.json";
  std::filesystem::create_symlink(path, link);
  EXPECT_EQ(checkConfigurationFile(link), std::errc::permission_denied);
  EXPECT_EQ(checkConfigurationFile(dir.path() / "missing"), std::errc::no_such_file_or_directory);
}

TEST(FileSafetyTest, StateDirectoryCreatedPrivateAndNeverWidened) {
  TempDirectory dir{"vindle-tunnel"};
  struct Case {
    const char* name;  // also the directory's name
    int before;        // the mode of a directory already there; -1: none yet
    std::errc refused;  // std::errc{} where it is accepted
    unsigned after;     // the mode it then has
  };
  const Case cases[] = {
      {"run", -1, {}, 0750},
      {"narrow", 0700, {}, 0700},
      {"loose", 02775, {}, 0750},  // a loose mode left from before is tightened
      {"open", 0777, std::errc::permission_denied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path() / c.name;
    if (c.before >= 0) {
      ::mkdir(path.c_str(), 0700);
      ::chmod(path.c_str(), static_cast<mode_t>(c.before));
    }
    std::error_code error = ensureStateDirectory(path, 0750, std::nullopt);
    if (c.refused != std::errc{}) {
      EXPECT_EQ(error, c.refused);
      continue;
    }
    ASSERT_FALSE(error);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
  }

  auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(dir.path() / "run", link);
  EXPECT_EQ(ensureStateDirectory(link, 0750, std::nullopt), std::errc::not_a_directory);
}

TEST(CleanupTest, NoStateFileIsNothingToDo) {
  TempDirectory dir{"vindle-tunnel"};
  RecordingLog log;
  NetworkPlatformOptions options;
  options.stateDirectory = dir.path();
  EXPECT_FALSE(cleanupLeftovers(options, log));
}

TEST(CleanupTest, StateFileWritableByOthersIsNotTrusted) {
  TempDirectory dir{"vindle-tunnel"};
  RecordingLog log;
  NetworkPlatformOptions options;
  options.stateDirectory = dir.path();
  options.resolvConfPath = dir.path() / "resolv.conf";
  std::ofstream(options.resolvConfPath) << "planted\n";
  std::ofstream(dir.path() / "resolv.conf.backup") << "nameserver 192.0.2.1\n";
  auto state = dir.path() / std::string(kStateFileName);
  std::ofstream(state) << R"({"version":1,"table":5650,"rulePriority":5650,)"
                       << R"("dns":{"backend":"resolv.conf","kind":"file","written":"planted\n","mode":420}})";
  ::chmod(state.c_str(), 0666);
  EXPECT_EQ(cleanupLeftovers(options, log), std::errc::permission_denied);
  EXPECT_EQ(readText(options.resolvConfPath), "planted\n");
  EXPECT_THAT(log.matching("Tunnel: state file"), ::testing::SizeIs(1));
}

// The resolv.conf takeover through the privileged part: the same record the
// backend keeps, and the file put back when the helper's end goes away (kill -9
// included), without anyone asking.
TEST(DnsBrokerTest, AppliesThroughTheChannelAndRestoresWhenTheHelperGoes) {
  TempDirectory dir{"vindle-tunnel"};
  auto resolvConf = dir.path() / "resolv.conf";
  std::ofstream(resolvConf) << "nameserver 192.0.2.53\n";
  std::error_code error;
  pid_t child = -1;
  {
    DnsBroker broker = startResolvConfBroker(resolvConf, dir.path(), error);
    ASSERT_FALSE(error) << error.message();
    child = broker.pid;
    auto backend = broker.factory();
    EXPECT_EQ(backend->name(), "resolv.conf");
    // Nothing but an address reaches root's file.
    EXPECT_EQ(backend->apply({"vindle0", 7, {"198.18.0.2\noptions ndots:15"}, {""}}), std::errc::invalid_argument);
    EXPECT_EQ(readText(resolvConf), "nameserver 192.0.2.53\n");
    auto applied = backend->apply({"vindle0", 7, {"198.18.0.2"}, {""}});
    ASSERT_FALSE(applied) << applied.message();
    EXPECT_THAT(readText(resolvConf), ::testing::HasSubstr("nameserver 198.18.0.2"));
    Json record = backend->record();
    EXPECT_EQ(record["backend"], "resolv.conf");
    EXPECT_EQ(record["kind"], "file");
    EXPECT_THAT(record["written"].get<std::string>(), ::testing::HasSubstr("198.18.0.2"));
    // The backup is root's own, never in the state directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "resolv.conf.backup"));
    EXPECT_EQ(readText(brokerBackupDirectory(dir.path()) / "resolv.conf.backup"), "nameserver 192.0.2.53\n");
  }
  // Every end on the helper's side is closed now: the part restores and leaves.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readText(resolvConf), "nameserver 192.0.2.53\n");
  EXPECT_FALSE(std::filesystem::exists(brokerBackupDirectory(dir.path()) / "resolv.conf.backup"));
  std::filesystem::remove_all(brokerBackupDirectory(dir.path()));
}

}  // namespace
}  // namespace vindle::tunnel
