// The storage, link and engine-document verbs as a user runs them: the built
// vindleproxy with its real default paths. Every run happens in a mount
// namespace of its own where /var/lib is this test's folder (so the default
// shared directory /var/lib/vindleproxy is the test's, never the machine's),
// as an unprivileged user whose HOME is a folder of the test. Needs root to
// make the namespace and switch users; skips otherwise.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/json.h"
#include "support/processors.h"
#include "testing/child_process.h"
#include "verb_launch.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using verbtest::kGroup;
using verbtest::kUser;
using verbtest::slurp;
using verbtest::VerbRun;

using testing::shell;
using testing::waitFor;

// A loopback listener answering every connection with one HTTP response.
class TinyHTTPServer {
 public:
  explicit TinyHTTPServer(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buffer[2048];
        (void)::recv(c, buffer, sizeof buffer, 0);
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nhello\n";
        (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~TinyHTTPServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// How many password items the credential file `credentials` holds.
size_t passwordItems(const std::string& credentials) {
  size_t items = 0;
  for (size_t at = credentials.find("<key>proxy-server-password-"); at != std::string::npos;
       at = credentials.find("<key>proxy-server-password-", at + 1))
    ++items;
  return items;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}


class StoresVerbs : public ::testing::Test {
 protected:
  void SetUp() override { verbtest::makeVerbRoot(root_, "/tmp/vindle-stores-e2e-XXXXXX", {"home", "varlib", "work"}); }

  void TearDown() override {
    for (pid_t pid : background_) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path shared() const { return root_ / "varlib" / "vindleproxy"; }
  fs::path suite() const { return home() / ".config" / "vindleproxy" / "group.com.tassowe.vindleproxy.plist"; }

  // Writes a file as the user would have it.
  void plant(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(path.parent_path());
    for (fs::path p = path.parent_path(); p.string().size() > root_.string().size(); p = p.parent_path())
      (void)::chown(p.c_str(), kUser, kGroup);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chown(path.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  verbtest::VerbLaunch launch(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) const {
    verbtest::VerbPlace place;
    place.varlib = (root_ / "varlib").string();
    place.env = {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"VINDLE_CRASH_HANDLERS", "0"}};
    for (const auto& [k, v] : env) place.env[k] = v;
    return verbtest::VerbLaunch(VINDLE_CLI_BINARY, args, std::move(place));
  }

  VerbRun verb(const std::vector<std::string>& args, const std::string& input = "",
           const std::map<std::string, std::string>& env = {}) {
    return verbtest::runVerb(launch(args, env), root_, input, 60s);
  }

  // A verb left running (serve); stopped by TearDown. Its output goes to `log`.
  pid_t background(const std::vector<std::string>& args, const fs::path& log,
                   const std::map<std::string, std::string>& env = {}) {
    pid_t pid = verbtest::startVerb(launch(args, env), log);
    background_.push_back(pid);
    return pid;
  }

  void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(background_, pid);
  }

  // Serves the local proxy on a free port and waits until it listens.
  int serve(const std::vector<std::string>& extra, const std::map<std::string, std::string>& env = {}) {
    int port = freePort();
    std::vector<std::string> args = {"serve", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    serveLog_ = root_ / ("serve-" + std::to_string(port) + ".log");
    background(args, serveLog_, env);
    bool up = waitFor([&] { return shell("ss -ltn").find("127.0.0.1:" + std::to_string(port) + " ") != std::string::npos; },
                      15s);
    EXPECT_TRUE(up) << slurp(serveLog_);
    return port;
  }

  static Json parsed(const std::string& text) {
    auto json = parseJSON(text);
    return json ? *json : Json();
  }

  fs::path root_;
  fs::path serveLog_;
  std::vector<pid_t> background_;
};

// -- engine documents ----------------------------------------------------------

TEST_F(StoresVerbs, EngineConfigAndServeRunTheActiveConfiguration) {
  const std::string id = "0B5E3E4C-2F6A-4D7B-9C1E-5A4B3C2D1E0F";
  plant(shared() / "config-entries.json",
        R"([{"id":")" + id + R"(","name":"mine.conf","isDefault":true,"timestamp":"2026-01-01T00:00:00Z",)"
        R"("configuration":{"rules":[{"type":"IP-CIDR","value":"127.0.0.3/32","policy":"reject","noResolve":true}]}}])",
        0660);
  ASSERT_EQ(verb({"config", "activate", id}).status, 0);

  VerbRun printed = verb({"engine-config"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  Json document = parsed(printed.out);
  bool found = false;
  for (const auto& rule : document["route"]["rules"])
    found |= rule.value("value", "") == "127.0.0.3/32" && rule.value("action", "") == "reject";
  EXPECT_TRUE(found) << printed.out;

  // serve runs the same rules: the rejected address gets nothing, another
  // address on loopback is served (no server: the engine goes direct).
  TinyHTTPServer rejected("127.0.0.3");
  TinyHTTPServer allowed("127.0.0.4");
  int port = serve({});
  std::string proxy = " -s -m 10 -x http://127.0.0.1:" + std::to_string(port) + " ";
  EXPECT_EQ(shell("curl" + proxy + "http://127.0.0.4:" + std::to_string(allowed.port()) + "/"), "hello\n");
  EXPECT_THAT(shell("curl" + proxy + "http://127.0.0.3:" + std::to_string(rejected.port()) + "/"),
              Not(HasSubstr("hello")));
}

// serve runs one engine loop per asked-for processor on the one port; a
// stored WireGuard server (one session per peer) brings it down to one loop,
// and the loops come back when the server goes, serving all the while.
TEST_F(StoresVerbs, ServeRunsOneLoopWhileAWireGuardServerIsInForce) {
  if (allowedProcessors() < 2) GTEST_SKIP() << "one processor: serve holds itself to one loop";
  TinyHTTPServer origin("127.0.0.4");
  int port = serve({"--loops", "2", "--verbose"});
  std::string proxy = " -s -m 10 -x socks5h://127.0.0.1:" + std::to_string(port) + " ";
  std::string page = "http://127.0.0.4:" + std::to_string(origin.port()) + "/";
  auto said = [&](const std::string& line) {
    std::string log = slurp(serveLog_);
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // The engines' own line, one per loop started (serve's line says it once).
  const std::string listening = "[LOCALPROXY] listening on 127.0.0.1:" + std::to_string(port);
  const std::string two = "vindleproxy serve: 2 engine loops serve the port";
  const std::string one = "vindleproxy serve: one engine loop serves the port (a WireGuard or OpenConnect outbound";
  ASSERT_TRUE(waitFor([&] { return said(two) == 1; }, 10s)) << slurp(serveLog_);
  EXPECT_EQ(said(listening), 2u);
  EXPECT_EQ(shell("curl" + proxy + page), "hello\n");

  VerbRun imported = verb({"link", "import", "wireguard://wg-private@127.0.0.1:51821?publicKey=cHVi&address=10.0.0.3/32#WG",
                           "--json"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::string id = parsed(imported.out)[0]["id"].get<std::string>();
  ASSERT_TRUE(waitFor([&] { return said(one) == 1; }, 15s)) << slurp(serveLog_);
  EXPECT_EQ(said(listening), 2u);

  ASSERT_EQ(verb({"servers", "delete", id}).status, 0);
  ASSERT_TRUE(waitFor([&] { return said(two) == 2; }, 15s)) << slurp(serveLog_);
  EXPECT_EQ(said(listening), 3u);
  EXPECT_EQ(shell("curl" + proxy + page), "hello\n");
  EXPECT_THAT(slurp(serveLog_), Not(HasSubstr("failed")));
}

TEST_F(StoresVerbs, ServeRefusesOptionsOutsideTheirRange) {
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"no loops", {"serve", "--loops", "0"}, "--loops must be a number from 1 to 8"},
      {"more loops than kept", {"serve", "--loops", "9"}, "--loops must be a number from 1 to 8"},
      {"loops in words", {"serve", "--loops", "two"}, "--loops must be a number from 1 to 8"},
      {"port zero", {"serve", "--port", "0"}, "--port must be a number from 1 to 65535"},
      {"port with a suffix", {"serve", "--port", "80x"}, "--port must be a number from 1 to 65535"},
      {"a server and a file", {"serve", "--server", "0B5E3E4C-2F6A-4D7B-9C1E-5A4B3C2D1E0F", "--config", "x.json"},
       "--server and --config exclude each other"},
  };
  for (const Case& c : cases) {
    VerbRun run = verb(c.args);
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.name;
  }
  EXPECT_EQ(shell("ss -ltn").find(":7890 "), std::string::npos);
}

// -- settings ------------------------------------------------------------------

TEST_F(StoresVerbs, SettingAnOptionalKeyToNullRemovesItForGood) {
  ASSERT_EQ(verb({"settings", "set", "adblock_etag", "\"W/\\\"abc\\\"\""}).status, 0);
  ASSERT_THAT(verb({"settings", "get", "adblock_etag"}).out, HasSubstr("abc"));
  ASSERT_EQ(verb({"settings", "set", "adblock_etag", "null"}).status, 0);
  // Each run is a fresh start that registers the preferences snapshot again.
  EXPECT_EQ(verb({"settings", "get", "adblock_etag"}).out, "null\n");
  EXPECT_EQ(verb({"settings", "get", "adblock_etag"}).out, "null\n");
  EXPECT_THAT(slurp(shared() / "preferences.plist"), Not(HasSubstr("adblock_etag")));
}

TEST_F(StoresVerbs, ASettingsFileThatDoesNotParseIsMovedAsideAndSaidSo) {
  const std::string broken = "<?xml version=\"1.0\"?><plist><dict><key>global_routing_mode</key>";
  plant(suite(), broken);
  VerbRun set = verb({"settings", "set", "global_routing_mode", "Proxy"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_THAT(set.err, HasSubstr("group.com.tassowe.vindleproxy.plist could not be read; it was moved aside to "
                                 "group.com.tassowe.vindleproxy.plist.unreadable-"));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(suite().parent_path()))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), broken);
  EXPECT_EQ(verb({"settings", "get", "global_routing_mode"}).out, "\"Proxy\"\n");
}

// -- servers -------------------------------------------------------------------

TEST_F(StoresVerbs, GroupsWithoutAnAddressAreBothKept) {
  auto group = [](const std::string& id, const std::string& name, const std::string& member) {
    return R"({"id":")" + id + R"(","type":"HA Group","name":")" + name + R"(","host":"","port":0,)"
           R"("members":[{"id":")" + member + R"(","type":"Socks5","name":"m","host":"m.example","port":1080}]})";
  };
  plant(root_ / "work" / "groups.json",
        "[" + group("1A000000-0000-4000-8000-000000000001", "First", "1B000000-0000-4000-8000-000000000001") + "," +
            group("2A000000-0000-4000-8000-000000000002", "Second", "2B000000-0000-4000-8000-000000000002") + "]");
  VerbRun imported = verb({"servers", "import", (root_ / "work" / "groups.json").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "added 1A000000-0000-4000-8000-000000000001\nadded 2A000000-0000-4000-8000-000000000002\n");
  Json list = parsed(verb({"servers", "list", "--json"}).out);
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 2u) << list.dump();
}

TEST_F(StoresVerbs, ARepeatedIdIsImportedAsItsOwnServerWithItsOwnPassword) {
  const std::string id = "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C";
  auto ss = [&](const std::string& name, const std::string& host, const std::string& password) {
    return R"({"id":")" + id + R"(","type":"Shadowsocks","name":")" + name + R"(","host":")" + host +
           R"(","port":8388,"password":")" + password + R"(","method":"aes-256-gcm"})";
  };
  plant(root_ / "work" / "two.json", "[" + ss("Tokyo", "jp.example", "tokyo-pw") + "," +
                                         ss("Osaka", "osaka.example", "osaka-pw") + "]");
  VerbRun imported = verb({"servers", "import", (root_ / "work" / "two.json").string(), "--json"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  Json outcomes = parsed(imported.out);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0]["outcome"], "added");
  EXPECT_EQ(outcomes[0]["id"], id);
  EXPECT_EQ(outcomes[1]["outcome"], "added");
  std::string second = outcomes[1]["id"].get<std::string>();
  EXPECT_NE(second, id);

  // Each server relays with its own password.
  std::map<std::string, std::string> passwords;
  for (const auto& [server, expected] : {std::pair{id, "tokyo-pw"}, std::pair{second, "osaka-pw"}}) {
    Json document = parsed(verb({"engine-config", "--server", server}).out);
    EXPECT_EQ(document["outbound"]["password"], expected) << server;
  }
  EXPECT_EQ(parsed(verb({"servers", "list", "--json"}).out).size(), 2u);
}

TEST_F(StoresVerbs, SetAsideCopiesMadeInOneSecondAreAllKept) {
  std::set<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    std::string broken = "[{\"id\": \"broken " + std::to_string(i) + "\"}]";
    contents.insert(broken);
    plant(shared() / "proxy-servers.json", broken, 0660);
    ASSERT_EQ(verb({"servers", "list"}).status, 0);
  }
  std::set<std::string> kept;
  for (const auto& e : fs::directory_iterator(shared()))
    if (e.path().filename().string().starts_with("proxy-servers.json.unreadable-")) kept.insert(slurp(e.path()));
  EXPECT_EQ(kept, contents);
}

TEST_F(StoresVerbs, ALooseCredentialFileIsTightenedAndALinkRefused) {
  ASSERT_EQ(verb({"link", "import", "trojan://first-secret@first.example:443#First"}).status, 0);
  ASSERT_EQ(::chmod((shared() / "credentials.plist").c_str(), 0644), 0);

  VerbRun second = verb({"link", "import", "trojan://second-secret@second.example:443#Second", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  struct stat st {};
  ASSERT_EQ(::stat((shared() / "credentials.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string id = parsed(second.out)[0]["id"].get<std::string>();
  EXPECT_EQ(parsed(verb({"engine-config", "--server", id}).out)["outbound"]["password"], "second-secret");

  // A link in its place is never written through: the import fails and
  // stores nothing.
  fs::rename(shared() / "credentials.plist", root_ / "work" / "elsewhere.plist");
  fs::create_symlink(root_ / "work" / "elsewhere.plist", shared() / "credentials.plist");
  std::string list = slurp(shared() / "proxy-servers.json");
  VerbRun third = verb({"link", "import", "trojan://third-secret@third.example:443#Third"});
  EXPECT_EQ(third.status, 1);
  EXPECT_THAT(third.err, HasSubstr("credentials.plist"));
  EXPECT_THAT(third.err, HasSubstr("nothing was imported"));
  EXPECT_EQ(slurp(shared() / "proxy-servers.json"), list);
  EXPECT_THAT(slurp(root_ / "work" / "elsewhere.plist"), Not(HasSubstr("third")));
}

TEST_F(StoresVerbs, AnImportCutShortLeavesNoPasswordsBehind) {
  ASSERT_EQ(verb({"link", "import", "trojan://kept-secret@kept.example:443#Kept"}).status, 0);
  // The list cannot be written (a folder stands where the file goes): the
  // passwords already went out; the import fails.
  fs::rename(shared() / "proxy-servers.json", root_ / "work" / "list.json");
  fs::create_directory(shared() / "proxy-servers.json");
  std::string links;
  for (int i = 0; i < 5; ++i) links += "trojan://lost-" + std::to_string(i) + "@l" + std::to_string(i) + ".example:443\n";
  VerbRun cut = verb({"link", "import", "-"}, links);
  EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
  fs::remove(shared() / "proxy-servers.json");
  fs::rename(root_ / "work" / "list.json", shared() / "proxy-servers.json");

  ASSERT_EQ(verb({"link", "import", "trojan://next-secret@next.example:443#Next"}).status, 0);
  Json list = parsed(verb({"servers", "list", "--json"}).out);
  ASSERT_EQ(list.size(), 2u);
  std::string credentials = slurp(shared() / "credentials.plist");
  EXPECT_EQ(passwordItems(credentials), 2u) << credentials;
  for (const auto& server : list) {
    std::string id = server["id"].get<std::string>();
    for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(credentials, HasSubstr("<key>proxy-server-password-" + id + "</key>"));
  }
}

TEST_F(StoresVerbs, AnImportKilledMidWayLeavesNoOrphanAfterTheNextWrite) {
  std::string links;
  for (int i = 0; i < 1500; ++i) links += "trojan://pw-" + std::to_string(i) + "@h" + std::to_string(i) + ".example:443\n";
  plant(root_ / "work" / "links.txt", links);
  // Killed at spread-out moments; whatever each run left, the next write
  // leaves exactly one password per listed server.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<std::string> args = {"link", "import", "-"};
    fs::path log = root_ / "work" / "import.log";
    int in = ::open((root_ / "work" / "links.txt").c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    verbtest::VerbLaunch prepared = launch(args, {});
    pid_t pid = ::fork();
    if (pid == 0) prepared.become(in, out, out);
    ::close(in);
    ::close(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * (attempt + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(verb({"link", "import", "trojan://probe-" + std::to_string(attempt) + "@probe.example:443"}).status, 0);
    Json list = parsed(verb({"servers", "list", "--json"}).out);
    EXPECT_EQ(passwordItems(slurp(shared() / "credentials.plist")), list.size()) << "attempt " << attempt;
  }
}

// Secrets other than passwords: a list from before they moved keeps working
// and gives them up on its next write; imported links never put them in it.
TEST_F(StoresVerbs, ServerSecretsLeaveTheListAndTheEngineSeesThemAsBefore) {
  struct Row {
    const char* name;
    std::string record;                // an old list's record, secrets in the clear
    std::vector<std::string> secrets;  // field name and text, alternately
  };
  std::vector<Row> rows = {
      {"wireguard keys",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A01","type":"WireGuard","name":"WG","host":"127.0.0.1",)"
       R"("port":51820,"uuid":"old-wg-private-7f3a","publicKey":"cHVibGlj","wgClientIP":"10.0.0.2/32",)"
       R"("wgPresharedKey":"old-wg-psk-44b1"})",
       {"uuid", "old-wg-private-7f3a", "wgPresharedKey", "old-wg-psk-44b1"}},
      {"tls client key and shadow-tls password",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A02","type":"Trojan","name":"TLS","host":"127.0.0.1",)"
       R"("port":443,"shadowtlsPassword":"old-stls-9c0d","shadowtlsVersion":3,"shadowtlsSNI":"a.example",)"
       R"("pluginOptions":{"client-key":"old-client-key-0b77","udp":"true"}})",
       {"shadowtlsPassword", "old-stls-9c0d", "option:client-key", "old-client-key-0b77"}},
      {"tuic token",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A03","type":"TUIC","name":"TUIC","host":"127.0.0.1",)"
       R"("port":8443,"uuid":"5A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A03","pluginOptions":{"token":"old-tuic-token-e9b3"}})",
       {"option:token", "old-tuic-token-e9b3"}},
      {"hysteria 2 obfuscation password",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A04","type":"Hysteria2","name":"HY2","host":"127.0.0.1",)"
       R"("port":8444,"obfuscation":"salamander","obfuscationParam":"old-hy2-obfs-31c5"})",
       {"obfuscationParam", "old-hy2-obfs-31c5"}},
      {"shadowsocksr parameters",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A05","type":"ShadowsocksR","name":"SSR","host":"127.0.0.1",)"
       R"("port":8389,"method":"aes-256-cfb","protocol_":"auth_chain_a","protocolParam":"7:old-ssr-proto-52d8",)"
       R"("obfuscation":"http_post","obfuscationParam":"old-ssr-obfs-0f6e"})",
       {"obfuscationParam", "old-ssr-obfs-0f6e", "protocolParam", "7:old-ssr-proto-52d8"}},
      {"websocket authorization header",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A06","type":"Vmess","name":"WS","host":"127.0.0.1",)"
       R"("port":8080,"uuid":"5A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A06","transport":"ws",)"
       R"("pluginOptions":{"ws-header-Authorization":"Bearer old-ws-auth-8e41","ws-header-X-Trace":"on"}})",
       {"option:ws-header-Authorization", "Bearer old-ws-auth-8e41", "uuid", "5A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A06"}},
      {"shadow-tls plugin options",
       R"({"id":"6A1F0C2E-1B3D-4E5F-8A9B-0C1D2E3F4A07","type":"Shadowsocks","name":"STLS","host":"127.0.0.1",)"
       R"("port":8390,"method":"aes-256-gcm","shadowtlsPassword":"old-stls-2b19","shadowtlsVersion":3,)"
       R"("pluginOptions":{"raw":"password=old-stls-2b19;version=3;host=a.example"}})",
       // The plugin's option text holds the password too: it must leave the list with it.
       {"shadowtlsPassword", "old-stls-2b19"}},
  };
  std::string old = "[";
  for (const auto& row : rows) old += (old.size() > 1 ? "," : "") + row.record;
  plant(shared() / "proxy-servers.json", old + "]");
  std::map<std::string, std::string> before;
  for (const auto& row : rows) {
    std::string id = parsed(row.record)["id"].get<std::string>();
    VerbRun printed = verb({"engine-config", "--server", id});
    before[id] = std::to_string(printed.status) + "\n" + printed.out;
    for (size_t i = 1; i < row.secrets.size(); i += 2) EXPECT_THAT(printed.out, HasSubstr(row.secrets[i])) << row.name;
  }

  // Imports write the list: the old records lose their secrets, the new
  // ones never show them.
  VerbRun imported = verb({"link", "import", "-", "--json"},
                          "wireguard://new-wg-private-5e21@127.0.0.1:51821?publicKey=cHVi&address=10.0.0.3/32&"
                          "presharedKey=new-wg-psk-6d02#NewWG\n"
                          "trojan://new-trojan-pw@127.0.0.1:8443?shadow-tls-password=new-stls-1a7e#NewST\n");
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<std::string> newSecrets = {"new-wg-private-5e21", "new-wg-psk-6d02", "new-trojan-pw", "new-stls-1a7e"};
  std::string list = slurp(shared() / "proxy-servers.json");
  std::string credentials = slurp(shared() / "credentials.plist");
  struct stat st {};
  ASSERT_EQ(::stat((shared() / "credentials.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& text : newSecrets) {
    EXPECT_THAT(list, Not(HasSubstr(text)));
    EXPECT_THAT(credentials, HasSubstr(base64Encode(text)));
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string id = parsed(row.record)["id"].get<std::string>();
    std::string lower = id;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (size_t i = 0; i + 1 < row.secrets.size(); i += 2) {
      EXPECT_THAT(list, Not(HasSubstr(row.secrets[i + 1])));
      EXPECT_THAT(credentials, HasSubstr("<key>proxy-server-secret-" + lower + "-" + row.secrets[i] + "</key>"));
      EXPECT_THAT(credentials, HasSubstr(base64Encode(row.secrets[i + 1])));
    }
    VerbRun printed = verb({"engine-config", "--server", id});
    EXPECT_EQ(std::to_string(printed.status) + "\n" + printed.out, before[id]);
  }
  // Nor does the terminal's list print any of them.
  VerbRun listed = verb({"servers", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(parsed(listed.out).size(), rows.size() + 2);
  for (const auto& text : newSecrets) EXPECT_THAT(listed.out, Not(HasSubstr(text)));
  for (const auto& row : rows)
    for (size_t i = 1; i < row.secrets.size(); i += 2) EXPECT_THAT(listed.out, Not(HasSubstr(row.secrets[i])));
  // The engine gets the imported WireGuard key back.
  std::string wg = parsed(imported.out)[0]["id"].get<std::string>();
  VerbRun printed = verb({"engine-config", "--server", wg});
  EXPECT_THAT(printed.out + printed.err, HasSubstr("new-wg-private-5e21"));
}

// `ca export` writes the certificate to the path given and nowhere else: a
// link planted there is refused, and a file already there gets the usual 0644.
TEST_F(StoresVerbs, CAExportNeverWritesThroughALink) {
  plant(root_ / "work" / "victim", "keep me\n");
  ASSERT_EQ(::symlink((root_ / "work" / "victim").c_str(), (root_ / "work" / "root.pem").c_str()), 0);
  ASSERT_EQ(::lchown((root_ / "work" / "root.pem").c_str(), kUser, kGroup), 0);
  VerbRun linked = verb({"ca", "export", "--pem", (root_ / "work" / "root.pem").string()});
  EXPECT_NE(linked.status, 0) << linked.out;
  EXPECT_EQ(slurp(root_ / "work" / "victim"), "keep me\n");

  plant(root_ / "work" / "existing.pem", "old text that is longer than nothing\n", 0600);
  VerbRun written = verb({"ca", "export", "--pem", (root_ / "work" / "existing.pem").string()});
  ASSERT_EQ(written.status, 0) << written.err;
  std::string pem = slurp(root_ / "work" / "existing.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << pem;
  EXPECT_THAT(pem, Not(HasSubstr("old text")));
  EXPECT_THAT(pem, Not(HasSubstr("PRIVATE")));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "work" / "existing.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// -- links ---------------------------------------------------------------------

TEST_F(StoresVerbs, LinkFieldsAsTheLinkMeansThem) {
  struct Case {
    const char* name;
    const char* link;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"brook_wsserver_is_websocket", "brook://wsserver?server=1.2.3.4:80&password=pw", {{"obfuscation", "ws"}}},
      {"brook_wssserver_is_tls_websocket", "brook://wssserver?server=1.2.3.4:443&password=pw", {{"obfuscation", "wss"}}},
      {"ss_user_info_with_escaped_padding", "ss://YWVzLTI1Ni1nY206cHc%3D@example.com:8388",
       {{"method", "aes-256-gcm"}, {"password", "pw"}}},
  };
  for (const auto& c : cases) {
    VerbRun run = verb({"link", "parse", c.link});
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    Json server = parsed(run.out);
    for (const auto& [key, value] : c.fields) EXPECT_EQ(server.value(key, ""), value) << c.name;
  }
}

// -- certificate names ------------------------------------------------------------

// A Trojan server whose certificate names another host: with "sni=none" the
// certificate is held to the server's address and the password never leaves.
TEST_F(StoresVerbs, NoSNINeverMeansNoCertificateCheck) {
  if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "openssl and curl are needed";
  fs::path d = root_ / "work";
  std::ofstream(d / "other.ext") << "subjectAltName=DNS:other.test\n";
  std::ofstream(d / "self.ext") << "subjectAltName=IP:127.0.0.1\n";
  std::string q = " >/dev/null 2>&1";
  std::string ds = d.string();
  for (const std::string& c : {
           "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + ds + "/ca.key -out " + ds +
               "/ca.pem -days 2 -subj /CN=Stores-Test-CA" + q,
           "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + ds + "/leaf.key -out " + ds +
               "/leaf.csr -subj /CN=leaf" + q,
           "openssl x509 -req -in " + ds + "/leaf.csr -CA " + ds + "/ca.pem -CAkey " + ds + "/ca.key -CAcreateserial -out " +
               ds + "/other.pem -days 2 -extfile " + ds + "/other.ext" + q,
           "openssl x509 -req -in " + ds + "/leaf.csr -CA " + ds + "/ca.pem -CAkey " + ds + "/ca.key -CAcreateserial -out " +
               ds + "/self.pem -days 2 -extfile " + ds + "/self.ext" + q,
           "chmod 0644 " + ds + "/ca.pem",
       }) {
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
  }
  struct Case {
    const char* name;
    const char* certificate;
    const char* query;
    bool passwordSent;
  } cases[] = {
      {"other_name_sni_none", "other.pem", "sni=none", false},
      {"other_name_sni_off", "other.pem", "sni=off", false},
      {"other_name_peer_none", "other.pem", "sni=none&peer=none", false},
      {"address_named_sni_none", "self.pem", "sni=none", true},
      {"other_name_insecure", "other.pem", "sni=none&allowInsecure=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tlsPort = freePort();
    fs::path out = d / (std::string(c.name) + ".out");
    std::string portText = std::to_string(tlsPort), cert = (d / c.certificate).string(), key = (d / "leaf.key").string();
    // s_server ends at the end of its input: it reads a pipe the test keeps
    // open, and prints what the client sends.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t server = ::fork();
    if (server == 0) {
      ::dup2(input[0], 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execl("/usr/bin/stdbuf", "stdbuf", "-o0", "/usr/bin/openssl", "s_server", "-accept", portText.c_str(),
              "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(log);
    background_.push_back(server);
    ASSERT_TRUE(waitFor([&] { return shell("ss -ltn").find(":" + std::to_string(tlsPort) + " ") != std::string::npos; },
                        10s));
    std::string password = std::string("trojan-secret-") + c.name;
    VerbRun imported = verb({"link", "import", "trojan://" + password + "@127.0.0.1:" + std::to_string(tlsPort) + "?" +
                                               c.query + "#T", "--json"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    std::string id = parsed(imported.out)[0]["id"].get<std::string>();
    int port = serve({"--server", id}, {{"SSL_CERT_FILE", (d / "ca.pem").string()}});
    (void)shell("curl -s -m 5 -x socks5h://127.0.0.1:" + std::to_string(port) + " http://through.example.test/");

    // Trojan opens with the hex SHA-224 of the password.
    std::string hex = shell("printf '%s' '" + password + "' | openssl dgst -sha224 -r").substr(0, 56);
    bool sent = waitFor([&] { return slurp(out).find(hex) != std::string::npos; }, c.passwordSent ? 5s : 1s);
    EXPECT_EQ(sent, c.passwordSent) << slurp(out) << "\n" << slurp(serveLog_);
    stop(background_.back());  // serve
    stop(server);
    ::close(input[1]);
  }
}

}  // namespace
}  // namespace vindle
