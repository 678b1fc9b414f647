// The bridge over the real engine: golden documents start, statistics,
// hot reload, stop, the TCP probe, and callbacks reaching the file log and
// the SQLite store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "enginehost/engine_document.h"
#include "enginehost/native_core_bridge.h"
#include "testing/child_process.h"
#include "testing/loopback.h"
#include "fake_engine.h"
#include "storage/file_logger.h"
#include "storage/sqlite_store.h"
#include "support/unique_fd.h"
#include "testing/test_directory.h"

namespace vindle::enginehost {
namespace {

namespace fs = std::filesystem;
using testing::NoIPv6Network;

using vindle::testing::readFile;

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vindle::testing::testDirectory("vindle-engine-host");
    fs::create_directories(dir);
    logger = std::make_unique<storage::FileLogger>(dir / "vindle.log");
    store = std::make_unique<storage::SQLiteStore>("group.test", dir);
    BridgeServices services;
    services.fileLog = [this](std::string_view m, std::string_view level) { logger->log(m, level); };
    services.logConnections = [this](std::vector<storage::ConnectionLog> logs) { store->logConnections(logs); };
    services.network = std::make_shared<NoIPv6Network>();
    bridge = std::make_unique<NativeCoreBridge>(vindleCoreEngineLibrary(), services);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, packets), 0);
  }
  void TearDown() override {
    bridge.reset();
    ::close(packets[0]);
    ::close(packets[1]);
    store.reset();
    logger.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string fileLog() {
    logger->flush();
    return readFile(dir / "vindle.log");
  }
  void start(const std::string& json) {
    std::lock_guard lock(bridge->lock());
    bridge->start(json, packets[0]);
  }
  void stop() {
    std::lock_guard lock(bridge->lock());
    bridge->stop();
  }

  fs::path dir;
  std::unique_ptr<storage::FileLogger> logger;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<NativeCoreBridge> bridge;
  int packets[2] = {-1, -1};
};

TEST_F(RealEngineTest, GoldenDocumentsStartIdleAndStop) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(VINDLE_ENGINEHOST_GOLDEN_DIR)) {
    if (entry.path().extension() != ".json" || entry.path().filename().string().starts_with("cli_")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    start(readFile(entry.path()));
    EXPECT_TRUE(bridge->isRunning());
    EXPECT_EQ(bridge->statsText().rfind("conns=0 ", 0), 0u) << bridge->statsText();
    stop();
    EXPECT_EQ(bridge->statsText(), "engine=stopped");
    ++count;
  }
  EXPECT_GE(count, 5);
  std::string log = fileLog();
  EXPECT_EQ(log.find("[CONFIG] parse error"), std::string::npos);
  EXPECT_NE(log.find("[C-CORE/INFO] [ENGINE] C-START-13"), std::string::npos);
}

TEST_F(RealEngineTest, HotReloadAppliesAndARejectedOneKeepsTheEngine) {
  std::string golden = readFile(fs::path(VINDLE_ENGINEHOST_GOLDEN_DIR) / "default_direct.json");
  start(golden);
  bridge->reload(golden, packets[0]);
  EXPECT_NE(fileLog().find("[ENGINE] reload: applied"), std::string::npos);
  EXPECT_THROW(bridge->reload("this is not a document", packets[0]), NativeCoreError);
  EXPECT_TRUE(bridge->isRunning());
  EXPECT_EQ(bridge->runningConfigJSON(), std::optional<std::string>(golden));
  stop();
}

TEST_F(RealEngineTest, ConnectionCallbackGivesAClosedRowNamedByTheDestination) {
  bridge->handleConnectionLog("", "203.0.113.9", 443, 120, 4096);
  bridge->drainBackgroundWork();
  auto rows = store->getRecentConnections(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].domain, "203.0.113.9");
  EXPECT_EQ(rows[0].status, "closed");
  EXPECT_EQ(rows[0].bytesDown, 4096);
}

// ---- TCP probe ---------------------------------------------------------------

std::string probeDocument(std::uint16_t port) {
  ServerConfig server;
  server.type = ProxyProtocol::shadowsocks;
  server.host = "127.0.0.1";
  server.port = port;
  server.password = "probe";
  server.method = "aes-128-gcm";
  return toJSON(EngineConfig::probe(server));
}

TEST(EngineProbe, LatencyFromASocatListener) {
  std::uint16_t port = vindle::testing::unusedLoopbackPort();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    ::execlp("socat", "socat", listen.c_str(), "SYSTEM:true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<std::int64_t> latency;
  for (int i = 0; i < 100 && !latency; ++i) {  // until socat listens
    latency = NativeCoreBridge::probeTCP(probeDocument(port), 1000);
    if (!latency) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(latency) << "socat missing or never listened";
  EXPECT_GE(*latency, 0);
}

TEST(EngineProbe, ClosedPortAndDropGiveTheirCodes) {
  auto& library = vindleCoreEngineLibrary();
  EXPECT_EQ(library.probeTCP(probeDocument(vindle::testing::unusedLoopbackPort()), 1000).code, -4);
  EXPECT_EQ(library.probeTCP("not json", 1000).code, -1);

  // A listener whose accept queue is full drops further handshakes.
  std::uint16_t port = 0;
  UniqueFd listener = vindle::testing::listenLoopback(port, 0);
  ASSERT_TRUE(listener);
  UniqueFd filler = vindle::testing::connectLoopback(port);
  ASSERT_TRUE(filler);
  EXPECT_EQ(library.probeTCP(probeDocument(port), 300).code, -5);
  EXPECT_FALSE(NativeCoreBridge::probeTCP(probeDocument(port), 300));
}

}  // namespace
}  // namespace vindle::enginehost
