#include "storage/server_repository.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <cstdlib>
#include <map>

#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/profile_repository.h"
#include "storage/property_list.h"
#include "storage_fixture.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;

using testing::shadowsocksServer;

class ServerRepositoryTest : public testing::ServerStoreTest {
 protected:
  CredentialItems credentials() {
    std::lock_guard guard(credentialsFileLock());
    return KeychainStore::readCredentialsFile();
  }
};

TEST_F(ServerRepositoryTest, PasswordsLiveInTheCredentialFileOnly) {
  auto s = shadowsocksServer("one", "example.com", "s3cret");
  repository->addServer(s);
  std::string list = read(shared() / "proxy-servers.json");
  EXPECT_EQ(list.find("s3cret"), std::string::npos);
  EXPECT_EQ(credentials().at("proxy-server-password-" + s.id.lowercaseString()), "s3cret");
  auto servers = repository->servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].password, "s3cret");
}

TEST_F(ServerRepositoryTest, EmptyPasswordIsAnEmptyItemAndNoPasswordNoItem) {
  auto empty = shadowsocksServer("e", "a.example", "");
  auto none = shadowsocksServer("n", "b.example", std::nullopt);
  repository->replaceAllServers({empty, none});
  auto items = credentials();
  EXPECT_EQ(items.at("proxy-server-password-" + empty.id.lowercaseString()), "");
  EXPECT_FALSE(items.count("proxy-server-password-" + none.id.lowercaseString()));
  auto servers = repository->servers();
  EXPECT_EQ(servers[0].password, "");
  EXPECT_FALSE(servers[1].password);
}

TEST_F(ServerRepositoryTest, ImportWritesTheCredentialFileOncePerOperation) {
  repository->addServer(shadowsocksServer("first", "first.example", "pw"));
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, shared().c_str(), IN_MOVED_TO), 0);
  std::vector<ProxyServer> incoming;
  for (int i = 0; i < 50; ++i)
    incoming.push_back(shadowsocksServer("s" + std::to_string(i), "h.example", "pw", 2000 + i));
  repository->importServers(incoming);
  int credentialWrites = 0, listWrites = 0;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      std::string name = event->len ? event->name : "";
      credentialWrites += name == "credentials.plist";
      listWrites += name == "proxy-servers.json";
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  EXPECT_EQ(credentialWrites, 1);
  EXPECT_EQ(listWrites, 1);
  EXPECT_EQ(repository->servers().size(), 51u);
}

TEST_F(ServerRepositoryTest, DuplicateIdentifiersCollapseKeepingTheFirst) {
  auto first = shadowsocksServer("first", "a.example", std::nullopt);
  auto second = first;
  second.name = "second";
  second.password = "pw";
  repository->replaceAllServers({first, second});
  auto servers = repository->servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "first");
  EXPECT_EQ(servers[0].password, "pw");
}

TEST_F(ServerRepositoryTest, StaleItemsAreRemovedAndLegacyPasswordsMoved) {
  auto a = shadowsocksServer("a", "a.example", "pa");
  auto b = shadowsocksServer("b", "b.example", "pb");
  repository->replaceAllServers({a, b});
  repository->replaceAllServers({a});
  EXPECT_FALSE(credentials().count("proxy-server-password-" + b.id.lowercaseString()));

  // A list written elsewhere that still carries a password.
  auto legacy = shadowsocksServer("l", "l.example", "inline");
  store->save(Json::array({legacy.toJSON()}), "proxy-servers");
  EXPECT_EQ(repository->servers()[0].password, "inline");
  repository->saveServer(repository->servers()[0]);
  EXPECT_EQ(read(shared() / "proxy-servers.json").find("inline"), std::string::npos);
  EXPECT_EQ(repository->servers()[0].password, "inline");
}

TEST_F(ServerRepositoryTest, ImportMatchesByIdentityAndPassword) {
  auto stored = shadowsocksServer("Home", "Example.com", "pw");
  EXPECT_EQ(repository->importServer(stored).kind, ServerRepository::ImportKind::added);

  auto twin = stored;
  twin.id = Uuid::random();
  twin.name = "  ";
  twin.host = "example.com";
  auto outcome = repository->importServer(twin);
  EXPECT_EQ(outcome, (ServerRepository::ImportOutcome{ServerRepository::ImportKind::updated, stored.id}));

  twin.host = "Example.com";
  EXPECT_EQ(repository->importServer(twin),
            (ServerRepository::ImportOutcome{ServerRepository::ImportKind::updated, stored.id}));
  EXPECT_EQ(repository->importServer(twin),
            (ServerRepository::ImportOutcome{ServerRepository::ImportKind::unchanged, stored.id}));

  auto other = stored;
  other.id = Uuid::random();
  other.password = "different";
  EXPECT_EQ(repository->importServer(other).kind, ServerRepository::ImportKind::added);
  EXPECT_EQ(repository->servers().size(), 2u);
  EXPECT_EQ(repository->servers()[0].name, "Home");
}

TEST_F(ServerRepositoryTest, ImportingTheSameServerTwiceInOneCall) {
  auto s = shadowsocksServer("x", "x.example", "pw");
  auto copy = s;
  copy.id = Uuid::random();
  auto outcomes = repository->importServers({s, copy});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], (ServerRepository::ImportOutcome{ServerRepository::ImportKind::added, s.id}));
  EXPECT_EQ(outcomes[1], (ServerRepository::ImportOutcome{ServerRepository::ImportKind::unchanged, s.id}));
}

TEST_F(ServerRepositoryTest, RecordsWithoutAnAddressNeverMatchEachOther) {
  auto group = [](const char* name) {
    ProxyServer s;
    s.id = Uuid::random();
    s.type = ProxyProtocol::haGroup;
    s.name = name;
    ProxyServer member;
    member.id = Uuid::random();
    member.type = ProxyProtocol::socks5;
    member.host = "m.example";
    member.port = 1080;
    s.members = std::vector<ProxyServer>{member};
    return s;
  };
  auto first = group("first");
  auto second = group("second");
  EXPECT_NE(ServerRepository::identityKey(first), ServerRepository::identityKey(second));
  auto outcomes = repository->importServers({first, second});
  EXPECT_EQ(outcomes, (std::vector<ServerRepository::ImportOutcome>{{ServerRepository::ImportKind::added, first.id},
                                                                     {ServerRepository::ImportKind::added, second.id}}));
  EXPECT_EQ(repository->importServer(first),
            (ServerRepository::ImportOutcome{ServerRepository::ImportKind::unchanged, first.id}));
  EXPECT_EQ(repository->servers().size(), 2u);
}

TEST_F(ServerRepositoryTest, ARepeatedIdIsAddedUnderANewIdWithItsOwnPassword) {
  auto a = shadowsocksServer("a", "a.example", "password-a");
  auto b = shadowsocksServer("b", "b.example", "password-b");
  b.id = a.id;
  auto outcomes = repository->importServers({a, b});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], (ServerRepository::ImportOutcome{ServerRepository::ImportKind::added, a.id}));
  EXPECT_EQ(outcomes[1].kind, ServerRepository::ImportKind::added);
  EXPECT_NE(outcomes[1].id, a.id);
  // The same against a stored server.
  auto c = shadowsocksServer("c", "c.example", "password-c");
  c.id = a.id;
  auto third = repository->importServer(c);
  EXPECT_EQ(third.kind, ServerRepository::ImportKind::added);
  EXPECT_NE(third.id, a.id);
  std::map<std::string, std::optional<std::string>> passwords;
  for (const auto& s : repository->servers()) passwords[s.name] = s.password;
  EXPECT_EQ(passwords, (std::map<std::string, std::optional<std::string>>{
                           {"a", "password-a"}, {"b", "password-b"}, {"c", "password-c"}}));
}

TEST_F(ServerRepositoryTest, ASaveCutShortLeavesPasswordsTheNextSaveRemoves) {
  repository->addServer(shadowsocksServer("kept", "k.example", "kept-pw"));
  auto child = vindle::testing::runInChild([&](int) {
    // Killed after the passwords, before the list reaches its file.
    testing_hooks::beforeAtomicRename = [](const fs::path& temp) {
      if (temp.filename().string().find("proxy-servers.json") != std::string::npos) ::_exit(0);
    };
    std::vector<ProxyServer> incoming;
    for (int i = 0; i < 20; ++i)
      incoming.push_back(shadowsocksServer("s" + std::to_string(i), "h.example", "pw", 3000 + i));
    repository->importServers(incoming);
    ::_exit(1);
  });
  ASSERT_EQ(child.exitCode, 0);
  ASSERT_EQ(credentials().size(), 21u) << "the passwords were written before the list";
  ASSERT_EQ(repository->servers().size(), 1u);

  repository->importServer(shadowsocksServer("next", "n.example", "next-pw"));
  auto items = credentials();
  auto servers = repository->servers();
  EXPECT_EQ(servers.size(), 2u);
  EXPECT_EQ(items.size(), 2u);
  for (const auto& s : servers) EXPECT_EQ(items.at("proxy-server-password-" + s.id.lowercaseString()), *s.password);
  EXPECT_FALSE(fs::exists(shared() / "proxy-servers-pending.json"));
}

TEST_F(ServerRepositoryTest, AnImportWhosePasswordsCannotBeKeptStoresNothing) {
  auto first = shadowsocksServer("first", "f.example", "pw");
  repository->addServer(first);
  // credentials.plist replaced by a link: never written through.
  fs::rename(shared() / "credentials.plist", shared() / "real.plist");
  fs::create_symlink(shared() / "real.plist", shared() / "credentials.plist");
  std::string list = read(shared() / "proxy-servers.json");
  try {
    repository->importServer(shadowsocksServer("second", "s.example", "pw2"));
    ADD_FAILURE() << "the import must fail";
  } catch (const ServerStoreError& e) {
    EXPECT_EQ(e.kind(), ServerStoreError::Kind::credentialsRefused);
  }
  EXPECT_EQ(read(shared() / "proxy-servers.json"), list);
}

TEST_F(ServerRepositoryTest, UpdatedImportStampsTheTime) {
  auto s = shadowsocksServer("x", "x.example", "pw");
  repository->addServer(s);
  auto changed = s;
  changed.id = Uuid::random();
  changed.name = "renamed";
  repository->importServer(changed);
  auto stored = repository->servers()[0];
  EXPECT_EQ(stored.name, "renamed");
  EXPECT_EQ(stored.lastUpdate, Date::now(clock));
}

TEST_F(ServerRepositoryTest, CorruptListIsMovedAsideAndNeverReplacedByAnEmptyOne) {
  SystemExtensionContainer::ensureDirectory();
  write(shared() / "proxy-servers.json", "[{\"id\": \"not a uuid\"}]");
  EXPECT_TRUE(repository->servers().empty());
  repository->addServer(shadowsocksServer("new", "n.example", std::nullopt));
  std::optional<fs::path> aside;
  for (const auto& e : fs::directory_iterator(shared())) {
    if (e.path().filename().string().starts_with("proxy-servers.json.unreadable-")) aside = e.path();
  }
  ASSERT_TRUE(aside);
  EXPECT_EQ(read(*aside), "[{\"id\": \"not a uuid\"}]");
  EXPECT_EQ(repository->servers().size(), 1u);
  FileLogger::shared().flush();
  auto log = FileLogger::shared().logFileURL();
  ASSERT_TRUE(log);
  EXPECT_NE(read(*log).find("[WARNING] AppGroupStore: stored value 'proxy-servers' could not be read"),
            std::string::npos);
}

// The other stored lists keep what does not decode the same way.
TEST_F(ServerRepositoryTest, CorruptStoredListsAreMovedAsideWithTheirReason) {
  SystemExtensionContainer::ensureDirectory();
  ConfigRepository configs(*store);
  ProfileRepository profiles(*store);
  struct Case {
    const char* key;
    std::function<std::size_t()> count;
    const char* reason;
  };
  const Case cases[] = {
      {"proxy-subscriptions", [&] { return repository->subscriptions().size(); },
       "could not be read (not a list of subscriptions: "},
      {"config-entries", [&] { return configs.entries().size(); }, "could not be read ("},
      {"clash_profiles",
       [&] {
         profiles.deleteProfile(*Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
         return profiles.profiles().size();
       },
       "could not be read ("},
  };
  for (const Case& c : cases) {
    const std::string stored = R"({"not":"a list"})";
    write(shared() / (std::string(c.key) + ".json"), stored);
    EXPECT_EQ(c.count(), 0u) << c.key;
    std::optional<fs::path> aside;
    for (const auto& e : fs::directory_iterator(shared())) {
      if (e.path().filename().string().starts_with(std::string(c.key) + ".json.unreadable-")) aside = e.path();
    }
    ASSERT_TRUE(aside) << c.key;
    EXPECT_EQ(read(*aside), stored) << c.key;
    FileLogger::shared().flush();
    auto log = FileLogger::shared().logFileURL();
    ASSERT_TRUE(log);
    EXPECT_NE(read(*log).find("stored value '" + std::string(c.key) + "' " + c.reason), std::string::npos)
        << c.key;
  }
}

TEST_F(ServerRepositoryTest, DeletingTheDefaultServerClearsIt) {
  auto a = shadowsocksServer("a", "a.example", "pa");
  auto b = shadowsocksServer("b", "b.example", "pb");
  repository->replaceAllServers({a, b});
  repository->setDefaultServerID(a.id);
  repository->deleteServer(b.id);
  EXPECT_EQ(repository->defaultServerID(), a.id);
  repository->deleteServer(a.id);
  EXPECT_FALSE(repository->defaultServerID());
  EXPECT_FALSE(credentials().count("proxy-server-password-" + a.id.lowercaseString()));
}

TEST_F(ServerRepositoryTest, AnAdoptedDefaultThatCannotBeWrittenSaysSo) {
  auto id = Uuid::random();
  {
    vindle::testing::FileSizeCap cap(8);
    EXPECT_EQ(repository->adoptDefaultServerIfUnset(id), ServerRepository::Adoption::notWritten);
  }
  EXPECT_FALSE(repository->defaultServerID());
  EXPECT_FALSE(fs::exists(shared() / "default-server-id.json"));
  EXPECT_EQ(repository->adoptDefaultServerIfUnset(id), ServerRepository::Adoption::adopted);
}

TEST_F(ServerRepositoryTest, DefaultServerStates) {
  auto id = Uuid::random();
  repository->selectLocalOnly();
  EXPECT_EQ(repository->isLocalOnly(), true);
  EXPECT_EQ(repository->adoptDefaultServerIfUnset(id), ServerRepository::Adoption::alreadySet);
  repository->setDefaultServerID(id);
  EXPECT_FALSE(repository->isLocalOnly());
  EXPECT_EQ(repository->defaultServerID(), id);
  repository->setDefaultServerID(std::nullopt);
  EXPECT_EQ(repository->adoptDefaultServerIfUnset(id), ServerRepository::Adoption::adopted);
  EXPECT_EQ(read(shared() / "default-server-id.json"), "\"" + id.string() + "\"");
}

TEST_F(ServerRepositoryTest, CommunityFeedServersAreReplaced) {
  auto mine = shadowsocksServer("mine", "m.example", std::nullopt);
  auto feed = shadowsocksServer("feed", "f.example", std::nullopt);
  feed.subscriptionURL = std::string(ProxyServer::kFreeFeedOrigin);
  repository->replaceAllServers({feed, mine});
  repository->replaceCommunityFeedServers({});
  auto servers = repository->servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "mine");
}

TEST_F(ServerRepositoryTest, HelperSavesKeepPasswords) {
  auto s = shadowsocksServer("a", "a.example", "pw");
  repository->addServer(s);
  setProcessRole(ProcessRole::tunnelHelper);
  auto refreshed = repository->servers()[0];
  refreshed.password = "rotated";
  repository->saveServer(refreshed);
  setProcessRole(ProcessRole::application);
  EXPECT_EQ(repository->servers()[0].password, "rotated");
  EXPECT_EQ(modeOf(shared() / "credentials.plist"), 0600u);
}

// Every secret a server may hold besides its password, as the record holds
// it and as the credential item is named.
struct SecretKind {
  const char* name;
  const char* field;
  std::function<void(ProxyServer&)> put;
};

ProxyServer withSecret(const SecretKind& kind) {
  ProxyServer s = shadowsocksServer(kind.name, std::string(kind.name) + ".example", "pw-" + std::string(kind.name));
  kind.put(s);
  return s;
}

const std::vector<SecretKind>& secretKinds() {
  static const std::vector<SecretKind> kinds = {
      {"wireguard-private-key", "uuid",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::wireguard;
         s.method.reset();
         s.uuid = "wg-private-key-text-7f3a";
         s.wgClientIP = "10.64.0.2/32";
       }},
      {"vless-id", "uuid",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::vless;
         s.uuid = "5f0c1d2e-vless-id-text-8a41";
       }},
      {"vmess-id", "uuid",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::vmess;
         s.uuid = "0b6e2c1a-vmess-id-text-77c9";
       }},
      {"tuic-id", "uuid",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::tuic;
         s.uuid = "c2d4e6f8-tuic-id-text-1a3b";
       }},
      {"wireguard-preshared-key", "wgPresharedKey",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::wireguard;
         s.uuid = "wg-private-key-text-91c2";
         s.wgPresharedKey = "wg-preshared-text-55d1";
       }},
      {"tls-client-key", "option:client-key",
       [](ProxyServer& s) { s.pluginOptions = {{{"client-key", "tls-client-key-text-0b77"}, {"udp", "true"}}}; }},
      {"ssh-private-key", "option:ssh-private-key",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::ssh;
         s.pluginOptions = {{{"ssh-private-key", "ssh-key-text-a1e0"},
                             {"ssh-private-key-passphrase", "ssh-passphrase-text-c4d2"}}};
       }},
      {"tuic-token", "option:token",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::tuic;
         s.pluginOptions = {{{"token", "tuic-token-text-e9b3"}}};
       }},
      {"shadow-tls-password", "shadowtlsPassword", [](ProxyServer& s) { s.shadowtlsPassword = "stls-text-66af"; }},
      {"client-certificate-password", "clientCertPassword",
       [](ProxyServer& s) { s.clientCertPassword = "cert-pw-text-3e8c"; }},
      {"client-certificate-pem-key", "clientCertificate",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::trojan;
         s.tls = "tls";
         s.clientCertificate =
             "-----BEGIN CERTIFICATE-----\ncert-body-text-51d0\n-----END CERTIFICATE-----\n"
             "-----BEGIN PRIVATE KEY-----\nkey-body-text-c47e\n-----END PRIVATE KEY-----";
       }},
      {"client-certificate-pkcs12", "clientCertificate",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::anytls;
         s.clientCertificate = "MIIKpkcs12-bundle-text-0d9b";
         s.clientCertPassword = "p12-pw-text-6a21";
       }},
      {"hysteria2-obfs-password", "obfuscationParam",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::hysteria2;
         s.obfuscation = "salamander";
         s.obfuscationParam = "hy2-obfs-text-4c1d";
       }},
      {"shadowsocksr-parameters", "protocolParam",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::shadowsocksR;
         s.ssrProtocol = "auth_chain_a";
         s.protocolParam = "1024:ssr-protocol-text-9e2f";
         s.obfuscation = "tls1.2_ticket_auth";
         s.obfuscationParam = "ssr-obfs-text-03b8";
       }},
      {"shadow-tls-plugin-options", "option:raw",
       [](ProxyServer& s) {
         s.shadowtlsPassword = "stls-text-d17a";
         s.pluginOptions = {{{"raw", "password=stls-text-d17a;version=3;host=cdn.example"}}};
       }},
      {"websocket-authorization-header", "option:ws-header-Authorization",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::vmess;
         s.uuid = "2a3b4c5d-vmess-id-text-6e7f";
         s.transport = "ws";
         s.pluginOptions = {{{"ws-header-Authorization", "Bearer ws-auth-text-88e1"}, {"ws-header-X-Trace", "on"}}};
       }},
      {"subscription-url", "subscriptionURL",
       [](ProxyServer& s) { s.subscriptionURL = "https://sub.example/api/v1/client/subscribe?token=sub-token-7d3c"; }},
      {"group member password", "members.0.password",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::haGroup;
         s.groupType = "select";
         s.members = {{shadowsocksServer("member-1", "member1.example", "member-pw-text-5a0e")}};
       }},
      {"relay hop key", "members.1.uuid",
       [](ProxyServer& s) {
         s.type = ProxyProtocol::relay;
         s.groupType = "relay";
         ProxyServer first = shadowsocksServer("hop-1", "hop1.example", "hop-pw-text-19aa");
         ProxyServer second = shadowsocksServer("hop-2", "hop2.example", std::nullopt);
         second.type = ProxyProtocol::wireguard;
         second.uuid = "hop-wg-key-text-2bb0";
         s.members = {{first, second}};
       }},
  };
  return kinds;
}

// The secret texts of a record (its password included); a text of several
// lines (a PEM key) gives each line too, since the stored JSON escapes the
// line breaks.
std::vector<std::string> secretTexts(ProxyServer s) {
  std::vector<std::string> texts;
  if (s.password) texts.push_back(*s.password);
  for (auto& [field, value] : s.takeSecrets()) {
    texts.push_back(value);
    if (value.find('\n') == std::string::npos) continue;
    for (size_t start = 0; start <= value.size();) {
      size_t end = std::min(value.find('\n', start), value.size());
      std::string line = value.substr(start, end - start);
      if (!line.empty() && !line.starts_with("-----")) texts.push_back(line);
      start = end + 1;
    }
  }
  return texts;
}

TEST_F(ServerRepositoryTest, EverySecretLivesInTheCredentialFileOnly) {
  for (const auto& kind : secretKinds()) {
    SCOPED_TRACE(kind.name);
    auto s = withSecret(kind);
    repository->importServer(s);
    std::string list = read(shared() / "proxy-servers.json");
    auto items = credentials();
    for (const auto& text : secretTexts(s)) EXPECT_EQ(list.find(text), std::string::npos) << text;
    ProxyServer stripped = s;
    for (const auto& [field, value] : stripped.takeSecrets())
      EXPECT_EQ(items.at("proxy-server-secret-" + s.id.lowercaseString() + "-" + field), value);
    EXPECT_TRUE(items.count("proxy-server-secret-" + s.id.lowercaseString() + "-" + kind.field));
    EXPECT_EQ(modeOf(shared() / "credentials.plist"), 0600u);
    auto servers = repository->servers();
    auto it = std::find_if(servers.begin(), servers.end(), [&](const ProxyServer& x) { return x.id == s.id; });
    ASSERT_NE(it, servers.end());
    EXPECT_EQ(*it, s) << "every reader sees the record as it was imported";
    // Importing it again finds it (the identity of a WireGuard server holds its key).
    EXPECT_EQ(repository->importServer(s).kind, ServerRepository::ImportKind::unchanged);
  }
  for (const auto& s : repository->servers()) repository->deleteServer(s.id);
  EXPECT_TRUE(credentials().empty()) << "deleting a server removes all its items";
}

TEST_F(ServerRepositoryTest, AListHoldingSecretsIsReadAndLosesThemOnItsNextWrite) {
  std::vector<ProxyServer> old;
  Json array = Json::array();
  for (const auto& kind : secretKinds()) {
    old.push_back(withSecret(kind));
    ProxyServer written = old.back();
    written.password.reset();  // passwords were kept apart already
    array.push_back(written.toJSON());
  }
  SystemExtensionContainer::ensureDirectory();
  write(shared() / "proxy-servers.json", array.dump());
  {
    std::lock_guard guard(credentialsFileLock());
    CredentialItems items;
    for (const auto& s : old) items["proxy-server-password-" + s.id.lowercaseString()] = *s.password;
    ASSERT_EQ(KeychainStore::writeCredentialsFile(items), CredentialWrite::written);
  }
  EXPECT_EQ(repository->servers(), old);

  // A helper that cannot write the credential file leaves them where they are.
  setProcessRole(ProcessRole::tunnelHelper);
  fs::rename(shared() / "credentials.plist", shared() / "real.plist");
  fs::create_symlink(shared() / "real.plist", shared() / "credentials.plist");
  auto renamed = old[0];
  renamed.name = "renamed by the helper";
  repository->saveServer(renamed);
  fs::remove(shared() / "credentials.plist");
  fs::rename(shared() / "real.plist", shared() / "credentials.plist");
  setProcessRole(ProcessRole::application);
  old[0].name = renamed.name;
  EXPECT_EQ(repository->servers(), old) << "nothing was lost";

  auto added = shadowsocksServer("added", "added.example", "added-pw");
  repository->addServer(added);
  old.push_back(added);
  std::string list = read(shared() / "proxy-servers.json");
  for (const auto& s : old)
    for (const auto& text : secretTexts(s)) EXPECT_EQ(list.find(text), std::string::npos) << text;
  EXPECT_EQ(repository->servers(), old);
}

TEST_F(ServerRepositoryTest, ASaveCutShortLeavesNoSecretTheNextSaveKeeps) {
  auto child = vindle::testing::runInChild([&](int) {
    testing_hooks::beforeAtomicRename = [](const fs::path& temp) {
      if (temp.filename().string().find("proxy-servers.json") != std::string::npos) ::_exit(0);
    };
    repository->importServer(withSecret(secretKinds()[0]));
    ::_exit(1);
  });
  ASSERT_EQ(child.exitCode, 0);
  ASSERT_EQ(credentials().size(), 2u) << "the secrets were written before the list";
  repository->importServer(shadowsocksServer("next", "n.example", std::nullopt));
  EXPECT_TRUE(credentials().empty());
  EXPECT_FALSE(fs::exists(shared() / "proxy-servers-pending.json"));
}

// One of the two writers below, in a process of its own: a fork of the test
// process would carry copies of its queues' locks, held or not, into the child.
TEST(ServerRepositoryWriter, AddsTwentyFiveServers) {
  const char* role = std::getenv("VINDLE_TEST_SERVER_WRITER");
  const char* suite = std::getenv("VINDLE_TEST_SERVER_WRITER_SUITE");
  if (role == nullptr || suite == nullptr) GTEST_SKIP() << "started only by the concurrent-writers test";
  setSystemLogEnabled(false);
  SystemExtensionContainer::directoryURL();  // fixed before the helper role ignores the environment
  if (std::string_view(role) == "1") setProcessRole(ProcessRole::tunnelHelper);
  AppGroupStore store("group.test", std::nullopt, suite);
  KeychainStore keychain("com.tassowe.vindleproxy", std::nullopt);
  ServerRepository repository(store, keychain);
  for (int i = 0; i < 25; ++i) {
    repository.addServer(
        shadowsocksServer(std::string("p") + role + "-" + std::to_string(i), "h.example", "pw", 1000 + i));
  }
}

TEST_F(ServerRepositoryTest, ApplicationAndHelperWritingAtOnceLoseNothing) {
  repository->replaceAllServers({});
  std::string self = fs::read_symlink("/proc/self/exe").string();
  ASSERT_NO_FATAL_FAILURE(forkEachAndWait(2, [&](int p) {
    ::setenv("VINDLE_TEST_SERVER_WRITER", std::to_string(p).c_str(), 1);
    ::setenv("VINDLE_TEST_SERVER_WRITER_SUITE", suiteFile().c_str(), 1);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=ServerRepositoryWriter.AddsTwentyFiveServers",
            "--gtest_brief=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }));
  auto servers = repository->servers();
  EXPECT_EQ(servers.size(), 50u);
  for (const auto& s : servers) EXPECT_EQ(s.password, "pw") << s.name;
}

TEST_F(ServerRepositoryTest, ChangesAreCoalescedIntoOneNotification) {
  SerialQueue main("test.main");
  ServerRepository repo(*store, keychain, &main, clock);
  std::atomic<int> notifications{0};
  repo.addChangeObserver([&] { ++notifications; });
  auto block = std::make_shared<std::promise<void>>();
  auto released = block->get_future().share();
  main.post([released] { released.wait(); });
  for (int i = 0; i < 50; ++i) repo.setDefaultServerID(Uuid::random());
  block->set_value();
  main.drain();
  EXPECT_EQ(notifications.load(), 1);
}

TEST(ServerRepositoryStatic, IdentityKeyAndURLEquivalence) {
  auto s = shadowsocksServer("n", "Host.Example", std::nullopt, 443);
  s.type = ProxyProtocol::socks5OverTLS;
  s.uuid = "u";
  EXPECT_EQ(ServerRepository::identityKey(s), "socks5OverTLS|host.example|443|u|aes-256-gcm");

  struct Case {
    const char* a;
    const char* b;
    bool equivalent;
  } cases[] = {
      {"HTTPS://Sub.Example.com/path?x=1", "https://sub.example.com/path?x=1", true},
      {"https://a.example/p", "https://a.example:443/p", false},
      {"https://a.example/p", "https://a.example/p/", false},
      {"https://a.example/p?x=1", "https://a.example/p?x=2", false},
      {"https://a.example/p#one", "https://a.example/p#two", true},
      {"https://a.example/P", "https://a.example/p", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerRepository::urlsEquivalent(c.a, c.b), c.equivalent) << c.a << " " << c.b;
}

// A subscription URL often carries a token (in its path or query): the list
// others may read keeps its scheme and host, the credential file the rest. A
// list written before keeps working and loses the tokens at its next write.
TEST_F(ServerRepositoryTest, SubscriptionURLsLiveInTheCredentialFileOnly) {
  const Uuid oldID = Uuid::random();
  SystemExtensionContainer::ensureDirectory();
  write(shared() / "proxy-subscriptions.json",
        Json::array({Subscription{oldID, "Old", "https://old.example/sub/old-path-token-41ab", false, std::nullopt}
                         .toJSON()})
            .dump());
  ASSERT_EQ(repository->subscriptions().at(0).url, "https://old.example/sub/old-path-token-41ab");

  Subscription added{Uuid::random(), "New", "https://user:pw-2c9e@new.example:8443/s?token=new-query-token-5e07",
                     true, std::nullopt};
  repository->upsertSubscription(added);
  std::string list = read(shared() / "proxy-subscriptions.json");
  for (const char* secret : {"old-path-token-41ab", "new-query-token-5e07", "pw-2c9e"})
    EXPECT_EQ(list.find(secret), std::string::npos) << secret;
  EXPECT_NE(list.find("https://new.example:8443"), std::string::npos);
  auto items = credentials();
  EXPECT_EQ(items.at("proxy-subscription-url-" + oldID.lowercaseString()), "https://old.example/sub/old-path-token-41ab");
  EXPECT_EQ(items.at("proxy-subscription-url-" + added.id.lowercaseString()), added.url);
  auto subscriptions = repository->subscriptions();
  ASSERT_EQ(subscriptions.size(), 2u);
  EXPECT_EQ(subscriptions[0].url, "https://old.example/sub/old-path-token-41ab");
  EXPECT_EQ(subscriptions[1].url, added.url);
}

TEST_F(ServerRepositoryTest, UpsertKeepsTheStoredIdentityAndDate) {
  Subscription stored{Uuid::random(), "Sub", "https://a.example/s", true, Date::fromUnixSeconds(1700000000)};
  repository->upsertSubscription(stored);
  Subscription again{Uuid::random(), "Renamed", "HTTPS://A.EXAMPLE/s", false, std::nullopt};
  repository->upsertSubscription(again);
  auto list = repository->subscriptions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, stored.id);
  EXPECT_EQ(list[0].name, "Renamed");
  EXPECT_EQ(list[0].lastUpdated, stored.lastUpdated);
}

}  // namespace
}  // namespace vindle::storage
