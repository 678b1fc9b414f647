#include "scripting/script_host.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "net/subscription_networking.h"
#include "scripting/script_store.h"
#include "testing/loopback.h"
#include "testing/test_directory.h"
#include "support/unique_fd.h"

namespace vindle::scripting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ScriptOutcome::Kind;

std::string bodyText(const ScriptOutcome& outcome) { return std::string(outcome.body.begin(), outcome.body.end()); }

class Answers final : public net::SubscriptionNetworking {
 public:
  net::FetchResult data(const net::FetchRequest& request) override {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    net::FetchResponse response;
    response.status = 200;
    response.headers = {{"X-Echo", request.method}};
    response.body = "echo " + request.body;
    return {response, std::nullopt};
  }
  std::mutex mutex;
  std::vector<net::FetchRequest> seen;
};

class Outcomes {
 public:
  std::function<void(ScriptOutcome)> sink() {
    return [this](ScriptOutcome o) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(o));
      changed_.notify_all();
    };
  }
  bool wait(std::size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
  }
  std::vector<ScriptOutcome> all() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScriptOutcome> got_;
};

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Scripts");
    ::chmod(dir_.c_str(), 0755);
    ::chmod((dir_ / "Scripts").c_str(), 0755);
    ScriptHostOptions options;
    options.workerPath = VINDLE_SCRIPTD;
    options.scriptRoots = {dir_ / "Scripts"};
    options.store = &store_;
    options.network = &answers_;
    options.httpAPI = [](const Json& request, std::function<void(Json)> reply) {
      reply({{"echo", request.value("method", "") + " " + request.value("path", "") + " " +
                          request.value("query", "")}});
    };
    options.log = [this](std::string_view line, std::string_view) {
      std::lock_guard lock(logMutex_);
      lines_.emplace_back(line);
    };
    options.notify = [this](const scripting::ScriptNotification& notification) {
      std::lock_guard lock(logMutex_);
      notifications_.push_back(notification);
    };
    options.now = [this] { return now_.load(); };
    host_ = std::make_unique<ScriptHost>(std::move(options));
  }
  void TearDown() override {
    host_.reset();
  }

  std::string script(const std::string& name, const std::string& text) {
    auto path = dir_ / "Scripts" / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
    return path.string();
  }

  ScriptOutcome runOnce(const std::string& path, ScriptKind kind = ScriptKind::httpResponse, double timeout = 5,
                        std::string body = "abc", std::chrono::seconds wait = 20s) {
    Outcomes outcomes;
    ScriptItemConfig item;
    item.scriptPath = path;
    item.type = kind;
    item.timeout = timeout;
    item.requiresBody = true;
    ScriptMessageData message;
    message.url = "https://web.test/hello";
    message.method = "GET";
    message.status = 200;
    message.body.assign(body.begin(), body.end());
    host_->run(item, kind, message, outcomes.sink());
    EXPECT_TRUE(outcomes.wait(1, wait));
    auto all = outcomes.all();
    return all.empty() ? ScriptOutcome{} : all[0];
  }

  // Runs a response script that sets the body, and checks the body it set.
  void expectResponseBody(const std::string& name, const std::string& text, const std::string& body) {
    auto outcome = runOnce(script(name, text));
    EXPECT_EQ(outcome.kind, Kind::modifiedResponse);
    EXPECT_EQ(bodyText(outcome), body);
  }

  // After a run that ended its worker, the next run is served by a new one.
  void expectTheNextRunOnANewWorker(pid_t before) {
    expectResponseBody("ok.js", "$done({body: 'fine'});", "fine");
    EXPECT_NE(host_->workerPid(), before) << "a new worker";
  }

  std::size_t logged(std::string_view text) {
    std::lock_guard lock(logMutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  static std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field + ":", 0) == 0) {
        auto value = line.substr(field.size() + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
      }
    }
    return {};
  }

  vindle::testing::TempDirectory temp_{"vindle-script-host"};
  const fs::path dir_ = temp_.path();
  ScriptPersistentStore store_{nullptr};
  Answers answers_;
  std::mutex logMutex_;
  std::vector<std::string> lines_;
  std::vector<scripting::ScriptNotification> notifications_;
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{}};
  std::unique_ptr<ScriptHost> host_;
};

TEST_F(ScriptHostTest, ResponseScriptThroughTheWorker) {
  expectResponseBody("up.js", "$done({body: $response.body.toUpperCase()});", "ABC");
}

TEST_F(ScriptHostTest, WorkerIsLockedIn) {
  ASSERT_TRUE(host_->startWorker());
  pid_t pid = host_->workerPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(statusField(pid, "NoNewPrivs"), "1");
  EXPECT_EQ(statusField(pid, "Seccomp"), "2");
  std::string uid = statusField(pid, "Uid");
  if (::geteuid() == 0) {
    EXPECT_NE(uid.substr(0, uid.find('\t')), "0") << "never root";
  } else {
    EXPECT_EQ(uid.substr(0, uid.find('\t')), std::to_string(::geteuid()));
  }
  // The standard descriptors, the socketpair, and what the engine opened for
  // itself before the lock-in (its wake-up eventfd, /dev/urandom, its own
  // statm); no other socket and nothing writable.
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    std::string target = fs::read_symlink(entry.path()).string();
    if (fd <= 2) continue;
    if (fd == 3) {
      EXPECT_EQ(target.rfind("socket:", 0), 0u);
      continue;
    }
    if (target == "anon_inode:[eventfd]" || target == "/dev/urandom" ||
        target == "/proc/" + std::to_string(pid) + "/statm")
      continue;
    others.push_back(std::to_string(fd) + " -> " + target);
  }
  EXPECT_TRUE(others.empty()) << others.front();
  // Scripts are interpreted: no memory is both writable and executable.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::string perms = line.substr(line.find(' ') + 1, 4);
    EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
  }
  // Inside, files, processes and sockets are refused; no WebAssembly.
  expectResponseBody("probe.js", "$done({body: 'ran ' + typeof WebAssembly});", "ran undefined");
}

// A script stuck in an endless turn: the watchdog stops its worker past the
// run's time-out, the run passes through as timed out, the next run gets a
// new worker.
TEST_F(ScriptHostTest, StuckWorkerIsStoppedByTheWatchdog) {
  ASSERT_TRUE(host_->startWorker());
  pid_t before = host_->workerPid();
  auto outcome = runOnce(script("stuck.js", "while (true) {}"), ScriptKind::httpResponse, 0.5);
  EXPECT_EQ(outcome.kind, Kind::passthrough);
  EXPECT_TRUE(outcome.timedOut);
  expectTheNextRunOnANewWorker(before);
  EXPECT_EQ(logged("stopped by the watchdog"), 1u);
}

// A script past the memory limit ends its worker before any watchdog: the
// run's time-out is far beyond what the allocation takes on any machine, so
// only the limit can end it.
TEST_F(ScriptHostTest, WorkerPastItsMemoryLimitIsReplaced) {
  ASSERT_TRUE(host_->startWorker());
  pid_t before = host_->workerPid();
  auto outcome = runOnce(script("hog.js", "var a = new Array(1e9).fill(1); $done({body: 'x'});"),
                         ScriptKind::httpResponse, 3600, "abc", 100s);
  EXPECT_EQ(outcome.kind, Kind::passthrough);
  EXPECT_FALSE(outcome.timedOut) << "only the watchdog's runs time out";
  expectTheNextRunOnANewWorker(before);
  EXPECT_EQ(logged("stopped by the watchdog"), 0u);
}

TEST_F(ScriptHostTest, KilledWorkerEndsRunsInFlightOnce) {
  Outcomes outcomes;
  ScriptItemConfig item;
  item.scriptPath = script("slow.js", "setTimeout(function () { $done({body: 'late'}); }, 3000);");
  item.timeout = 10;
  ScriptMessageData message;
  for (int i = 0; i < 3; ++i) host_->run(item, ScriptKind::httpResponse, message, outcomes.sink());
  pid_t pid = 0;
  for (int i = 0; i < 100 && pid == 0; ++i) {
    pid = host_->workerPid();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(outcomes.wait(3));
  std::this_thread::sleep_for(200ms);
  auto all = outcomes.all();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& o : all) EXPECT_EQ(o.kind, Kind::passthrough);
}

TEST_F(ScriptHostTest, FilesTheHostRefuses) {
  script("real.js", "$done({body: 'x'});");
  fs::create_symlink(dir_ / "Scripts" / "real.js", dir_ / "Scripts" / "link.js");
  std::ofstream(dir_ / "outside.js") << "$done({body: 'x'});";
  for (const fs::path& path : {dir_ / "Scripts" / "missing.js", dir_ / "Scripts" / "link.js", dir_ / "outside.js",
                               dir_ / "Scripts" / ".." / "outside.js"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(runOnce(path.string()).kind, Kind::passthrough);
    EXPECT_EQ(logged("ScriptHost: cannot read script at " + path.string()), 1u);
  }
  EXPECT_EQ(host_->workerPid(), 0) << "no worker was needed";
}

TEST_F(ScriptHostTest, StoreAndHTTPGoThroughTheHost) {
  auto first = runOnce(script("w.js",
                              "$persistentStore.write('kept');"
                              "$httpClient.put({url: 'https://api.test/p', body: 'q', headers: {A: 'b'}},"
                              "  function (e, r, b) { $done({body: [String(e), r.status, r.headers['X-Echo'], b].join('|')}); });"));
  EXPECT_EQ(bodyText(first), "null|200|PUT|echo q");
  EXPECT_EQ(store_.read("w.js"), "kept");
  {
    std::lock_guard lock(answers_.mutex);
    ASSERT_EQ(answers_.seen.size(), 1u);
    EXPECT_EQ(answers_.seen[0].url, "https://api.test/p");
    EXPECT_EQ(answers_.seen[0].maxBodyBytes, 4u << 20);
  }
  auto second = runOnce(script("r.js", "$done({body: String($store.read('w.js'))});"));
  EXPECT_EQ(bodyText(second), "kept");
}

// A script past its share of the store is told so in the log, its write
// returns false, and what it stored before stays. Moving two megabytes
// through the worker takes seconds on a loaded machine, so the script has
// more than the usual five: its time limit is not what is tested here.
TEST_F(ScriptHostTest, StoreRefusalsNameTheLimit) {
  auto outcome = runOnce(script("big.js",
                                "var big = new Array(700001).join('v');"
                                "var r = [$store.write(big, 'k1'), $store.write(big, 'k2'), $store.write(big, 'k3'),"
                                "         $store.read('k3') === undefined, $store.read('k1').length];"
                                "$done({body: r.join(',')});"),
                         ScriptKind::httpResponse, 60, "abc", 90s);
  EXPECT_EQ(bodyText(outcome), "true,true,false,true,700000");
  EXPECT_EQ(logged("[script:big.js] $store.write refused: this script's entries would pass"), 1u);
  auto other = runOnce(script("small.js", "$done({body: String($store.write('x', 's1'))});"));
  EXPECT_EQ(bodyText(other), "true") << "another script has its own share";
}

// $httpClient on the real client: no spelling of this machine reaches a
// service listening on it, and nothing connects.
TEST_F(ScriptHostTest, HTTPClientReachesNoLocalService) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  net::HttpSubscriptionNetworking network;
  ScriptHostOptions options;
  options.workerPath = VINDLE_SCRIPTD;
  options.scriptRoots = {dir_ / "Scripts"};
  options.network = &network;
  host_ = std::make_unique<ScriptHost>(std::move(options));
  for (const std::string host : {"127.0.0.1", "localhost", "0.0.0.0", "127.1", "2130706433", "[::ffff:127.0.0.1]"}) {
    SCOPED_TRACE(host);
    auto outcome = runOnce(script("local.js", "$httpClient.get('http://" + host + ":" + port +
                                                  "/', function (e, r, b) { $done({body: e ? 'refused' : 'reached'}); });"));
    EXPECT_EQ(bodyText(outcome), "refused");
  }
  EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0) << "a connection arrived";
}

// The person's choice to let scripts reach this machine and its networks is
// read at each request, so changing it needs no restart.
TEST_F(ScriptHostTest, LocalTargetsFollowTheSettingAtEachRequest) {
  std::uint16_t listenerPort = 0;
  UniqueFd listener = vindle::testing::listenLoopback(listenerPort);
  ASSERT_TRUE(listener);
  std::atomic<int> served{0};
  std::thread server([&] {
    for (;;) {
      UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;  // shut down
      char head[1024];
      (void)::recv(client.get(), head, sizeof head, 0);
      static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)::send(client.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      ++served;
    }
  });

  net::HttpSubscriptionNetworking network;
  std::atomic<bool> allowed{false};
  ScriptHostOptions options;
  options.workerPath = VINDLE_SCRIPTD;
  options.scriptRoots = {dir_ / "Scripts"};
  options.network = &network;
  options.allowLocalTargets = [&] { return allowed.load(); };
  host_ = std::make_unique<ScriptHost>(std::move(options));
  auto path = script("local.js", "$httpClient.get('http://127.0.0.1:" + std::to_string(listenerPort) +
                                     "/', function (e, r, b) { $done({body: e ? 'refused' : b}); });");
  for (const auto& [allow, body] : std::vector<std::pair<bool, std::string>>{
           {false, "refused"}, {true, "ok"}, {false, "refused"}}) {
    SCOPED_TRACE(allow);
    allowed = allow;
    auto outcome = runOnce(path);
    EXPECT_EQ(bodyText(outcome), body);
  }
  host_.reset();
  ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
  EXPECT_EQ(served.load(), 1);
}

// Through the tunnel a name may be answered with a stand-in address and
// reached at what it resolves to outside: each hop's name is judged on that
// resolution too, and a name that does not resolve there is refused.
TEST_F(ScriptHostTest, HTTPClientJudgesNamesOnTheirAddressesOutsideTheTunnel) {
  ScriptHostOptions options;
  options.workerPath = VINDLE_SCRIPTD;
  options.scriptRoots = {dir_ / "Scripts"};
  options.network = &answers_;
  options.resolveOutside = [](const std::string& name) -> std::vector<std::string> {
    if (name == "open.test") return {"93.184.216.34", "2606:2800:220:1::1"};
    if (name == "inside.test") return {"10.1.2.3"};
    if (name == "half.test") return {"93.184.216.34", "fd00::1"};
    return {};
  };
  host_ = std::make_unique<ScriptHost>(std::move(options));
  runOnce(script("get.js", "$httpClient.get('https://open.test/', function () { $done({}); });"));
  std::lock_guard lock(answers_.mutex);
  ASSERT_EQ(answers_.seen.size(), 1u);
  const auto& request = answers_.seen[0];
  ASSERT_TRUE(request.admitName);
  ASSERT_TRUE(request.admitAddress) << "the addresses this machine resolves are still judged";
  for (const auto& [name, admitted] : std::vector<std::pair<std::string, bool>>{
           {"open.test", true}, {"inside.test", false}, {"half.test", false}, {"nowhere.test", false}}) {
    EXPECT_EQ(request.admitName(name), admitted) << name;
  }
}

TEST_F(ScriptHostTest, NotificationsReachTheOwnerAtMostOneASecondPerScript) {
  using scripting::ScriptNotification;
  auto twice = script("n.js", "$notification.post('T', 'S', 'B'); $notification.post({title: 'again'}); $done({});");
  runOnce(twice);
  runOnce(script("m.js", "$notification.post({title: 'M', body: 7}); $done({});"));
  now_ = now_.load() + 999ms;
  runOnce(twice);
  now_ = now_.load() + 1ms;
  runOnce(twice);
  std::lock_guard lock(logMutex_);
  EXPECT_EQ(notifications_, (std::vector<ScriptNotification>{{"n.js", "T", "S", "B"},
                                                             {"m.js", "M", "", ""},
                                                             {"n.js", "T", "S", "B"}}));
  auto count = [&](std::string_view text) {
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  EXPECT_EQ(count("[script-notification] again /  / "), 3) << "every post is logged, shown or not";
  EXPECT_EQ(count("notification of n.js was not shown"), 4);
}

TEST_F(ScriptHostTest, ControlInterfaceRepliesReachTheScript) {
  auto outcome = runOnce(script("api.js",
                                "var sync = true;"
                                "$httpAPI('GET', '/v1/traffic', 'a=1', function (r) { $done({body: r.echo + ' ' + sync}); });"
                                "sync = false;"));
  EXPECT_EQ(bodyText(outcome), "GET /v1/traffic a=1 false")
      << "the reply arrives after the calling code has returned";
}

TEST_F(ScriptHostTest, OutcomesOfADroppedEngineAreNotDelivered) {
  Outcomes outcomes;
  ScriptItemConfig item;
  item.scriptPath = script("wait.js", "setTimeout(function () { $done({body: 'x'}); }, 300);");
  host_->run(item, ScriptKind::httpResponse, {}, outcomes.sink());
  host_->dropPendingOutcomes();
  auto after = runOnce(script("now.js", "$done({body: 'now'});"));
  EXPECT_EQ(after.kind, Kind::modifiedResponse);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(outcomes.all().empty());
}

}  // namespace
}  // namespace vindle::scripting
