// The account session with scripted sign-in and authentication calls.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "astrill/astrill_session.h"
#include "astrill/tests/test_records.h"
#include "storage/server_repository.h"

namespace vindle::astrill {
namespace {

class MemoryKeychain final : public storage::MullvadCredentialStoring {
 public:
  bool store(std::string_view bytes, std::string_view name) override {
    if (refuse) return false;
    items[std::string(name)] = bytes;
    return true;
  }
  std::optional<std::string> read(std::string_view name) override {
    auto it = items.find(std::string(name));
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  bool remove(std::string_view name) override { return items.erase(std::string(name)), true; }
  std::map<std::string, std::string> items;
  bool refuse = false;  // every store fails
};

class MemorySink final : public ServerSink {
 public:
  void addServer(const ProxyServer& s) override { added.push_back(s); }
  void saveServer(const ProxyServer& s) override { saved.push_back(s); }
  std::vector<ProxyServer> added, saved;
};

ProvisioningServer entry(std::int64_t sid, std::string name, ProvisioningServer::Proto proto) {
  ProvisioningServer s;
  s.sid = sid;
  s.id = sid;
  s.name = std::move(name);
  s.proto = proto;
  s.ip = "192.0.2.1";
  s.ports = {443};
  s.psk = "ab";
  s.rsaKeyID = 1;
  s.version = 4;
  return s;
}

LoginReply accountReply(std::vector<ProvisioningServer> servers) {
  return testing::signedInReply(std::move(servers), 1);
}

ServerAuthOutcome outcome(bool withSocket) {
  ServerAuthResult result;
  result.presharedKey = std::string(32, '\0');
  result.serverPublicKey = std::string(32, '\x22');
  result.headerObfuscation = std::string(16, '\0');
  result.addresses = {"10.7.0.5/32"};
  ServerAuthOutcome o;
  o.config = configurationText(std::string(32, '\x01'), "192.0.2.1", 51820, 0, std::nullopt, 1, result);
  o.socket = withSocket ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  return o;
}

class SessionTest : public ::testing::Test {
 protected:
  AstrillSession session{keychain,
                         sink,
                         [this](const std::string& u, const std::string& p) {
                           ++signIns;
                           lastUser = u;
                           lastPassword = p;
                           if (failSignIn) throw ProvisioningError(ProvisioningError::Kind::unauthorized);
                           return accountReply(account);
                         },
                         [this](const ProvisioningServer&, const LoginReply&) {
                           ++authentications;
                           return outcome(false);
                         },
                         [this](const ProvisioningServer&, const LoginReply&) {
                           ++connects;
                           if (connectRejections > 0) {
                             --connectRejections;
                             throw ServerAuthError::rejected(4);
                           }
                           return outcome(true);
                         },
                         [] { return Date::fromUnixSeconds(1'700'000'000); }};

  MemoryKeychain keychain;
  MemorySink sink;
  std::vector<ProvisioningServer> account{entry(57, "Tokyo 1", ProvisioningServer::Proto::wireGuard),
                                          entry(58, "Tokyo 1", ProvisioningServer::Proto::openWeb)};
  int signIns = 0, authentications = 0, connects = 0, connectRejections = 0;
  bool failSignIn = false;
  std::string lastUser, lastPassword;
};

TEST_F(SessionTest, SignInTrimsTheUserAndStoresCredentials) {
  auto listed = session.signIn("  alice\n", "   ");
  EXPECT_EQ(lastUser, "alice");
  EXPECT_EQ(lastPassword, "   ");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(session.storedCredentials(), (AstrillCredentials{"alice", "   "}));
  EXPECT_THROW(session.signIn(" \t", "pw"), ProvisioningError);
  EXPECT_EQ(signIns, 1);

  failSignIn = true;
  EXPECT_THROW(session.signIn("bob", "pw"), ProvisioningError);
  EXPECT_EQ(session.servers(Transport::udp).size(), 1u);  // the first reply stays
  EXPECT_EQ(session.storedCredentials()->username, "alice");

  session.signOut();
  EXPECT_FALSE(session.storedCredentials());
  EXPECT_TRUE(session.servers(Transport::udp).empty());
}

// A sign-in the credential store cannot keep fails and leaves the session
// signed out; one it holds already goes through however the store answers.
TEST_F(SessionTest, ASignInTheCredentialStoreCannotKeepFails) {
  keychain.refuse = true;
  EXPECT_THROW(session.signIn("alice", "pw"), storage::ServerStoreError);
  EXPECT_FALSE(session.storedCredentials());
  EXPECT_TRUE(session.servers(Transport::udp).empty());
  keychain.refuse = false;
  ASSERT_EQ(session.signIn("alice", "pw").size(), 1u);
  keychain.refuse = true;
  EXPECT_EQ(session.signIn("alice", "pw").size(), 1u);
  EXPECT_THROW(session.signIn("bob", "pw"), storage::ServerStoreError);
  EXPECT_EQ(session.storedCredentials(), (AstrillCredentials{"alice", "pw"}));
}

TEST_F(SessionTest, RestoreWithoutUsableItemMakesNoCall) {
  EXPECT_FALSE(session.restoreSession());
  keychain.items[std::string(kCredentialsItem)] = "{not json";
  EXPECT_FALSE(session.restoreSession());
  EXPECT_EQ(signIns, 0);
  EXPECT_TRUE(session.servers(Transport::tcp).empty());
}

TEST_F(SessionTest, AddServerMarksRecords) {
  session.signIn("alice", "pw");
  auto web = session.addServer(account[1]);
  EXPECT_EQ(web.type, ProxyProtocol::openWeb);
  EXPECT_EQ(web.remark, "Astrill Tokyo 1 (TCP)");
  EXPECT_EQ(web.providerRef, "astrill:58");
  auto wg = session.addServer(account[0]);
  EXPECT_EQ(wg.type, ProxyProtocol::wireguard);
  EXPECT_EQ(wg.name, "Tokyo 1");
  EXPECT_EQ(wg.remark, "Astrill Tokyo 1");
  EXPECT_EQ(wg.providerRef, "astrill:57");
  EXPECT_EQ(wg.wgCipher, "aes128-gcm");
  EXPECT_EQ(sink.added.size(), 2u);
  EXPECT_NE(session.addServer(account[0]).id, wg.id);
}

TEST_F(SessionTest, ReauthenticateFollowsTheDueRule) {
  session.signIn("alice", "pw");
  ProxyServer saved = session.addServer(account[0]);
  saved.name = "mine";
  Date t0 = *saved.lastUpdate;
  int before = signIns;
  EXPECT_FALSE(session.reauthenticate(saved, false, t0.addingSeconds(3599)));
  EXPECT_EQ(signIns, before);
  auto refreshed = session.reauthenticate(saved, false, t0.addingSeconds(3600));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(signIns, before + 1);
  EXPECT_EQ(refreshed->name, "mine");
  EXPECT_EQ(refreshed->id, saved.id);
  EXPECT_EQ(sink.saved.size(), 1u);

  ProxyServer other;
  other.providerRef = "mullvad:1";
  EXPECT_FALSE(session.reauthenticate(other, true, t0));
  EXPECT_EQ(signIns, before + 1);

  account.clear();  // the server left the account
  EXPECT_THROW(session.reauthenticate(saved, true, t0), ProvisioningError);
  EXPECT_TRUE(session.reply());
}

TEST_F(SessionTest, ConnectOpenWebUsesTheReplyInMemory) {
  session.signIn("alice", "pw");
  ProxyServer saved = session.addServer(account[1]);
  int before = signIns;
  auto result = session.authenticateForConnect(saved, Date::fromUnixSeconds(1'700'000'100));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->second, -1);
  EXPECT_EQ(signIns, before);
}

TEST_F(SessionTest, ConnectRejectedOnceSignsInAndRetriesOnce) {
  session.signIn("alice", "pw");
  ProxyServer saved = session.addServer(account[0]);
  connectRejections = 1;
  int before = signIns;
  auto result = session.authenticateForConnect(saved, Date::fromUnixSeconds(1'700'000'100));
  ASSERT_TRUE(result);
  EXPECT_GE(result->second, 0);
  ::close(result->second);
  EXPECT_EQ(signIns, before + 1);
  EXPECT_EQ(connects, 2);

  connectRejections = 2;
  EXPECT_THROW(session.authenticateForConnect(saved, Date()), ServerAuthError);
  EXPECT_EQ(connects, 4);
  EXPECT_EQ(signIns, before + 2);
}

TEST_F(SessionTest, ConnectWithoutStoredCredentials) {
  ProxyServer saved;
  saved.type = ProxyProtocol::wireguard;
  saved.providerRef = "astrill:57";
  try {
    session.authenticateForConnect(saved, Date());
    FAIL();
  } catch (const ProvisioningError& e) {
    EXPECT_EQ(e.kind(), ProvisioningError::Kind::unauthorized);
  }
  EXPECT_EQ(connects, 0);
}

}  // namespace
}  // namespace vindle::astrill
