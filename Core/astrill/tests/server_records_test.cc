// Listing, OpenWeb records, merging and the refresh rule of Astrill servers.

#include <gtest/gtest.h>

#include "astrill/server_records.h"
#include "astrill/tests/test_records.h"

namespace vindle::astrill {
namespace {

ProvisioningServer openWeb(std::int64_t sid, std::string name) {
  ProvisioningServer s;
  s.sid = sid;
  s.id = sid;
  s.name = std::move(name);
  s.proto = ProvisioningServer::Proto::openWeb;
  s.ip = "10.0.0.1";
  s.version = 4;
  s.ports = {0, 443, 80};
  s.psk = "ab";
  s.rsaKeyID = 3;
  return s;
}

ProvisioningServer wireGuard(std::int64_t sid, std::string name) {
  ProvisioningServer s;
  s.sid = sid;
  s.name = std::move(name);
  s.proto = ProvisioningServer::Proto::wireGuard;
  s.ip = "10.0.0.2";
  return s;
}

LoginReply reply(std::vector<ProvisioningServer> servers) { return testing::signedInReply(std::move(servers), 3); }

TEST(OpenWebUsable, Table) {
  struct Case {
    const char* name;
    std::function<void(ProvisioningServer&, LoginReply&)> change;
  };
  const Case cases[] = {
      {"version_3", [](auto& s, auto&) { s.version = 3; }},
      {"program_id", [](auto& s, auto&) { s.programID = "p"; }},
      {"only_port_0", [](auto& s, auto&) { s.ports = {0}; }},
      {"key_missing", [](auto& s, auto&) { s.rsaKeyID = 4; }},
      {"no_psk", [](auto& s, auto&) { s.psk.reset(); }},
      {"no_address", [](auto& s, auto&) { s.ip.reset(); }},
      {"no_user_id", [](auto&, auto& r) { r.userID.reset(); }},
  };
  for (const auto& c : cases) {
    auto entry = openWeb(57, "Tokyo 1");
    auto r = reply({entry});
    ASSERT_TRUE(isOpenWebUsable(entry, r));
    c.change(entry, r);
    r.servers = {entry};
    EXPECT_FALSE(isOpenWebUsable(entry, r)) << c.name;
    EXPECT_TRUE(listedServers(r, Transport::tcp).empty()) << c.name;
    EXPECT_THROW(makeOpenWebServer(entry, r, Date()), ProvisioningError) << c.name;
  }
}

TEST(ListedServers, ByTransportSortedByName) {
  auto noAddress = wireGuard(4, "zz");
  noAddress.ip.reset();
  auto r = reply({wireGuard(1, "Tokyo 10"), wireGuard(2, "Tokyo 2"), wireGuard(3, "amsterdam"), noAddress,
                  openWeb(5, "Web")});
  std::vector<std::string> names;
  for (const auto& s : listedServers(r, Transport::udp)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"amsterdam", "Tokyo 2", "Tokyo 10"}));
  ASSERT_EQ(listedServers(r, Transport::tcp).size(), 1u);
  EXPECT_EQ(transportFromText("tcp"), Transport::tcp);
  EXPECT_EQ(transportFromText("UDP"), std::nullopt);
}

TEST(OpenWebRecord, Fields) {
  auto entry = openWeb(57, "Tokyo 1");
  auto r = reply({entry});
  EXPECT_EQ(openWebCredential(entry, r), "u1:Sab:57");
  auto record = makeOpenWebServer(entry, r, Date::fromUnixSeconds(1000));
  EXPECT_EQ(record.type, ProxyProtocol::openWeb);
  EXPECT_EQ(record.name, "Tokyo 1");
  EXPECT_EQ(record.remark, "Astrill Tokyo 1 (TCP)");
  EXPECT_EQ(record.providerRef, "astrill:57");
  EXPECT_EQ(record.port, 443);
  EXPECT_EQ(record.publicKey, "KEY");
  EXPECT_EQ(record.uuid, "u1:Sab:57");
  ProxyServer wg;
  markWireGuardServer(wg, entry, Date());
  EXPECT_EQ(wg.remark, "Astrill Tokyo 1");
  EXPECT_EQ(wg.providerRef, "astrill:57");
}

TEST(MergeServer, KeepsIdentityAndUserSettings) {
  ProxyServer saved;
  saved.name = "renamed";
  saved.wgDNS = "9.9.9.9";
  ProxyServer refreshed;
  refreshed.host = "new";
  refreshed.wgDNS = "1.1.1.1";
  refreshed.wgMTU = 1280;
  refreshed.wgCipher = "aes128-gcm";
  auto merged = mergeServer(refreshed, saved);
  EXPECT_EQ(merged.id, saved.id);
  EXPECT_EQ(merged.name, "renamed");
  EXPECT_EQ(merged.host, "new");
  EXPECT_EQ(merged.wgDNS, "9.9.9.9");
  EXPECT_EQ(merged.wgMTU, 1280);
  EXPECT_EQ(merged.wgCipher, "aes128-gcm");
  saved.wgDNS.reset();
  EXPECT_EQ(mergeServer(refreshed, saved).wgDNS, "1.1.1.1");
}

TEST(AstrillSid, Table) {
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"astrill:12", 12}, {"astrill:", std::nullopt}, {"astrill:12x", std::nullopt},
      {"Astrill:12", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [ref, sid] : cases) {
    ProxyServer s;
    s.providerRef = ref;
    EXPECT_EQ(astrillSid(s), sid) << ref.value_or("(none)");
  }
}

TEST(NeedsReauthentication, DueRule) {
  ProxyServer s;
  s.providerRef = "astrill:1";
  Date t0 = Date::fromUnixSeconds(1'700'000'000);
  s.lastUpdate = t0;
  EXPECT_FALSE(needsReauthentication(s, t0.addingSeconds(3599)));
  EXPECT_TRUE(needsReauthentication(s, t0.addingSeconds(3600)));
  EXPECT_TRUE(needsReauthentication(s, t0.addingSeconds(-1)));
  s.lastUpdate.reset();
  EXPECT_TRUE(needsReauthentication(s, t0));
  s.providerRef = "mullvad:1";
  EXPECT_FALSE(needsReauthentication(s, t0));
}

}  // namespace
}  // namespace vindle::astrill
