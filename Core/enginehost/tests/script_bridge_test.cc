// Script hooks end to end inside one process: the engine's relay parks an
// intercepted request, the bridge hands it to a recording script runner on
// its own thread, and the runner's outcome comes back through the engine's
// result entry point.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "engine/pending_parts.h"
#include "enginehost/native_core_bridge.h"
#include "fake_engine.h"
#include "mitm/http_relay.h"
#include "mitm/script_hooks.h"
#include "route/config.h"

namespace vindle::enginehost {
namespace {

// Answers with `outcome`, or keeps the completion when `hold` is set.
class RecordingRunner final : public scripting::ScriptRunner {
 public:
  void run(const scripting::ScriptItemConfig& item, scripting::ScriptKind, const scripting::ScriptMessageData& message,
           std::function<void(scripting::ScriptOutcome)> completion) override {
    std::lock_guard lock(mu);
    items.push_back(item);
    messages.push_back(message);
    if (hold) held = std::move(completion);
    else completion(outcome);
    seen.notify_all();
  }
  std::mutex mu;
  std::condition_variable seen;
  std::vector<scripting::ScriptItemConfig> items;
  std::vector<scripting::ScriptMessageData> messages;
  scripting::ScriptOutcome outcome;
  bool hold = false;
  std::function<void(scripting::ScriptOutcome)> held;
};

struct Pipe final : vc::mitm::Endpoint {
  std::string in, out;
  ssize_t read(uint8_t* b, size_t cap) override {
    size_t n = std::min(cap, in.size());
    memcpy(b, in.data(), n);
    in.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* b, size_t n) override {
    out.append(reinterpret_cast<const char*>(b), n);
    return static_cast<ssize_t>(n);
  }
};

void to_bridge(void* bridge, const char* json, const uint8_t* body, size_t length) {
  static_cast<NativeCoreBridge*>(bridge)->handleScriptRequest(json, body, length);
}

class ScriptBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_shared<RecordingRunner>();
    BridgeServices services;
    services.network = std::make_shared<testing::NoIPv6Network>();
    services.scripts = runner;
    bridge = std::make_unique<NativeCoreBridge>(vindleCoreEngineLibrary(), services);
    vc::ConfigPtr cfg(vc_config_parse(
        R"({"scripts":[{"type":"http-request","pattern":"^https://web\\.test/","scriptPath":"hook.js","timeout":2.5}]})"));
    state.install(vc::mitm::build_rules(cfg.get()));
    state.set_script_sink(to_bridge, bridge.get());
  }
  void TearDown() override {
    state.set_script_sink(nullptr, nullptr);
    bridge.reset();
  }
  // Pumps until the relay has its result (bounded; not a timing check).
  void await_result(vc::mitm::HttpRelay& relay) {
    for (int i = 0; i < 500 && relay.script_poll(sys_now()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  uint64_t requests_seen() {
    std::lock_guard lock(runner->mu);
    return runner->messages.size();
  }

  // Relays without an engine, beside the library's engines: results posted
  // through the library reach them.
  vc::mitm::InterceptState state{*vindleCoreEngineLibrary().interceptionServices()};
  std::shared_ptr<RecordingRunner> runner;
  std::unique_ptr<NativeCoreBridge> bridge;
  Pipe client, origin;
};

TEST_F(ScriptBridgeTest, MockWithStatusZeroAnswersPlainText) {
  runner->outcome.kind = scripting::ScriptOutcome::Kind::mockResponse;
  runner->outcome.body = {'m', 'o', 'c', 'k'};
  vc::mitm::HttpRelay relay("web.test", state);
  client.in = "GET /a HTTP/1.1\r\nHost: web.test\r\nX-Trace: 1\r\n\r\n";
  relay.pump(client, origin);
  await_result(relay);
  relay.pump(client, origin);
  EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nmock");
  EXPECT_TRUE(origin.out.empty());
  std::lock_guard lock(runner->mu);
  ASSERT_EQ(runner->messages.size(), 1u);
  EXPECT_EQ(runner->messages[0].url, "https://web.test/a");
  EXPECT_EQ(runner->messages[0].headers["X-Trace"], "1");
  EXPECT_EQ(runner->items[0].scriptPath, "hook.js");
  EXPECT_DOUBLE_EQ(runner->items[0].timeout, 2.5);
}

TEST_F(ScriptBridgeTest, NoAnswerPassesAtItsTimeoutAndTheLatePostIsDropped) {
  runner->hold = true;
  vc::mitm::HttpRelay relay("web.test", state);
  client.in = "GET /slow HTTP/1.1\r\nHost: web.test\r\n\r\n";
  relay.pump(client, origin);
  {
    std::unique_lock lock(runner->mu);
    runner->seen.wait_for(lock, std::chrono::seconds(5), [&] { return static_cast<bool>(runner->held); });
    ASSERT_TRUE(runner->held);
  }
  EXPECT_TRUE(relay.script_poll(sys_now()));
  EXPECT_FALSE(relay.script_poll(sys_now() + 2500));  // the 2.5 s deadline
  relay.pump(client, origin);
  EXPECT_EQ(origin.out, "GET /slow HTTP/1.1\r\nHost: web.test\r\n\r\n");
  scripting::ScriptOutcome mock;
  mock.kind = scripting::ScriptOutcome::Kind::mockResponse;
  {
    std::lock_guard lock(runner->mu);
    runner->held(mock);  // too late: nobody waits for it
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  relay.pump(client, origin);
  EXPECT_TRUE(client.out.empty());
  EXPECT_EQ(vc::mitm::parked_relays(state), 0u);
}

}  // namespace
}  // namespace vindle::enginehost
