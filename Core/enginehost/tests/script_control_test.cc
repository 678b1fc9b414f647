#include "enginehost/script_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "storage/settings_store.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"

namespace vindle::enginehost {
namespace {

namespace fs = std::filesystem;

// Answers each run with what the test chose, after checking the file.
class FakeRunner final : public scripting::ScriptRunner {
 public:
  void run(const scripting::ScriptItemConfig& item, scripting::ScriptKind kind,
           const scripting::ScriptMessageData& message,
           std::function<void(scripting::ScriptOutcome)> completion) override {
    items.push_back(item);
    kinds.push_back(kind);
    messages.push_back(message);
    fileExisted.push_back(fs::exists(item.scriptPath));
    completion(fs::exists(item.scriptPath) ? answer : scripting::ScriptOutcome::passthrough());
  }
  scripting::ScriptOutcome answer;
  std::vector<scripting::ScriptItemConfig> items;
  std::vector<scripting::ScriptKind> kinds;
  std::vector<scripting::ScriptMessageData> messages;
  std::vector<bool> fileExisted;
};

class ScriptControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<storage::AppGroupStore>("group.test", dir_, dir_ / "suite.plist");
    ScriptControlServices services;
    services.settings = settings_.get();
    services.runningConfig = [this] { return config_; };
    services.traffic = [] {
      TrafficMonitor::Snapshot s;
      s.txBytes = 10;
      s.rxBytes = 20;
      s.txSpeed = 1.5;
      s.activeConnections = 3;
      return s;
    };
    services.stop = [this] { ++stops_; };
    services.evaluateDirectory = dir_ / "eval";
    control_ = std::make_unique<ScriptControl>(std::move(services));
    control_->setRunner(runner_);
  }

  Json ask(const std::string& method, const std::string& path, Json body = Json::object(),
           std::optional<std::string> query = std::nullopt) {
    Json request = {{"method", method}, {"path", path}, {"body", body}};
    if (query) request["query"] = *query;
    std::vector<Json> replies;
    control_->handle(request, [&](Json r) { replies.push_back(std::move(r)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Json() : replies[0];
  }

  vindle::testing::TempDirectory temp_{"vindle-script-control"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<storage::AppGroupStore> settings_;
  std::optional<std::string> config_;
  int stops_ = 0;
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::unique_ptr<ScriptControl> control_;
};

TEST_F(ScriptControlTest, Routes) {
  const Json notFound = {{"error", "NotFound"}, {"code", 404}};
  const Json traffic = {{"tx", 10}, {"rx", 20}, {"txSpeed", 1.5}, {"rxSpeed", 0.0}, {"connections", 3}};
  struct Case {
    const char* method;
    const char* path;
    Json reply;
  };
  const Case cases[] = {
      {"get", "/v1/traffic", traffic},
      {"GET", "/v1/traffic/", traffic},
      {"GET", "/v1/traffic?x=1", traffic},
      {"GET", "/v1/traffic//", notFound},
      {"POST", "/v1/traffic", notFound},
      {"PUT", "/v1/log_level", notFound},
      {"GET", "/", notFound},
      {"GET", "/v1/dns", {{"dns", Json::array()}}},
      {"GET", "/v1/events", {{"events", Json::array()}}},
      {"POST", "/v1/dns/flush", Json::object()},
      {"GET", "/v1/log_level", {{"level", "info"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(ask(c.method, c.path), c.reply);
  }
}

TEST_F(ScriptControlTest, SwitchesLevelAndSelections) {
  config_ = R"({"mitm":{"hostnames":[],"enabled":true},"urlRewrites":[{}],"scripts":[]})";
  EXPECT_EQ(ask("GET", "/v1/features/mitm")["enabled"], false) << "an empty host list wins over enabled";
  EXPECT_EQ(ask("GET", "/v1/features/rewrite")["enabled"], true);
  EXPECT_EQ(ask("POST", "/v1/features/rewrite", {}, "enabled=yes")["enabled"], true);
  EXPECT_EQ(settings_->apiFeatureRewrite(), true);
  EXPECT_EQ(ask("POST", "/v1/features/rewrite")["enabled"], false) << "no enabled switches off";
  EXPECT_EQ(settings_->apiFeatureRewrite(), false);
  EXPECT_EQ(ask("POST", "/v1/log_level", {{"level", ""}})["level"], "info");
  EXPECT_EQ(ask("POST", "/v1/log_level", {{"level", "debug"}})["level"], "debug");
  EXPECT_EQ(ask("POST", "/v1/policy_groups/select", {{"group", "G"}, {"select", "B"}}),
            (Json{{"group_name", "G"}, {"policy", "B"}}));
  EXPECT_EQ(settings_->apiPolicyGroupSelections().at("G"), "B");
  EXPECT_EQ(ask("POST", "/v1/policy_groups/select", {{"group_name", ""}, {"group", "G"}, {"policy", "C"}})["code"],
            400);
}

// A change the settings file does not take is answered as an error, and the
// stored value stays what it was.
TEST_F(ScriptControlTest, ARefusedChangeIsAnErrorAndChangesNothing) {
  ASSERT_TRUE(settings_->setApiFeatureRewrite(true));
  ASSERT_TRUE(settings_->setApiPolicyGroupSelections({{"G", "A"}}));
  struct Row {
    const char* path;
    Json body;
  } rows[] = {
      {"/v1/features/rewrite", Json::object()},
      {"/v1/log_level", {{"level", "debug"}}},
      {"/v1/policy_groups/select", {{"group", "G"}, {"select", "B"}}},
  };
  for (const auto& row : rows) {
    Json answer;
    {
      vindle::testing::FileSizeCap cap(8);
      answer = ask("POST", row.path, row.body);
    }
    EXPECT_EQ(answer, (Json{{"error", "NotStored"}, {"code", 500}})) << row.path;
  }
  EXPECT_EQ(settings_->apiFeatureRewrite(), true);
  EXPECT_EQ(settings_->apiLogLevel(), "info");
  EXPECT_EQ(settings_->apiPolicyGroupSelections().at("G"), "A");
}

TEST_F(ScriptControlTest, RunningConfigurationLists) {
  config_ = R"({"outbound":{"type":"vmess","server":"s","port":443},
    "outbounds":[{"tag":"A","type":"ss","server":"a","port":1},{"port":"x"}],
    "policyGroups":[{"tag":"G","members":["a","b","c"],"selected":5},{"name":"H","outbounds":["x","y"],"selected":1}],
    "scripts":[{"name":"s","type":"http-request","pattern":"^x","path":"/p.js"}]})";
  Json policies = ask("GET", "/v1/policies")["policies"];
  ASSERT_EQ(policies.size(), 3u);
  EXPECT_EQ(policies[0], (Json{{"name", "proxy"}, {"type", "vmess"}, {"server", "s"}, {"port", 443}}));
  EXPECT_EQ(policies[2], (Json{{"name", ""}, {"type", "direct"}, {"server", ""}, {"port", 0}}));
  Json groups = ask("GET", "/v1/policy_groups")["policy_groups"];
  EXPECT_EQ(groups[0]["selected"], "");
  EXPECT_EQ(groups[1]["selected"], "y");
  EXPECT_EQ(groups[1]["type"], "select");
  Json scripts = ask("GET", "/v1/scripting")["scripts"];
  EXPECT_EQ(scripts[0]["script_path"], "/p.js");
  EXPECT_EQ(scripts[0]["timeout"], 10.0);
  config_ = "not json";
  EXPECT_EQ(ask("GET", "/v1/policies")["policies"], Json::array());
}

TEST_F(ScriptControlTest, EvaluateAndStop) {
  runner_->answer.kind = scripting::ScriptOutcome::Kind::mockResponse;
  runner_->answer.status = 404;
  runner_->answer.headers = {{"A", "1"}};
  runner_->answer.body = {'n', 'o'};
  Json reply = ask("POST", "/v1/scripting/evaluate", {{"script_text", "$done({response: {status: 404}});"}});
  EXPECT_EQ(reply, (Json{{"action", "mock-response"}, {"status", 404}, {"headers", {{"A", "1"}}}, {"body", "no"}}));
  ASSERT_EQ(runner_->items.size(), 1u);
  EXPECT_TRUE(runner_->fileExisted[0]);
  EXPECT_FALSE(fs::exists(runner_->items[0].scriptPath)) << "the written script is gone when the reply arrives";
  EXPECT_EQ((fs::status(dir_ / "eval").permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(runner_->kinds[0], scripting::ScriptKind::httpRequest);
  EXPECT_EQ(runner_->messages[0].url, "http://script.local/evaluate");

  EXPECT_EQ(ask("POST", "/v1/scripting/evaluate", {{"script_path", (dir_ / "missing.js").string()}}),
            (Json{{"action", "passthrough"}}));
  ask("POST", "/v1/scripting/evaluate", {{"script_text", "x"}, {"mock_type", "http-response"}});
  EXPECT_EQ(runner_->kinds.back(), scripting::ScriptKind::httpResponse);
  EXPECT_EQ(ask("POST", "/v1/scripting/evaluate")["code"], 400);
  EXPECT_EQ(ask("POST", "/v1/stop"), Json::object());
  EXPECT_EQ(stops_, 1);
}

// A script without a power over the tunnel is refused it and changes
// nothing; what only reads stays open to it.
TEST_F(ScriptControlTest, PowersOnlyForScriptsThatHaveThem) {
  ScriptControlServices services;
  services.settings = settings_.get();
  services.stop = [this] { ++stops_; };
  services.evaluateDirectory = dir_ / "eval";
  std::vector<std::pair<std::string, std::string>> asked;
  services.mayControl = [&](const std::string& path, std::string_view power) {
    asked.emplace_back(path, power);
    return path == "/own.js";
  };
  ScriptControl control(std::move(services));
  control.setRunner(runner_);
  auto ask_as = [&](const std::string& script, const std::string& path, Json body = Json::object()) {
    Json reply;
    control.handle({{"method", "POST"}, {"path", path}, {"body", body}, {"scriptPath", script}},
                   [&](Json r) { reply = std::move(r); });
    return reply;
  };
  const std::string listed = "/store/Scripts/remote/list.js";
  auto refused = ask_as(listed, "/v1/stop");
  EXPECT_EQ(refused["code"], 403);
  EXPECT_EQ(refused["error"], "this script was not given the power \"stop\" over the tunnel");
  EXPECT_EQ(ask_as(listed, "/v1/features/mitm", {{"enabled", false}})["code"], 403);
  EXPECT_EQ(ask_as(listed, "/v1/scripting/evaluate", {{"script_text", "x"}})["code"], 403);
  EXPECT_EQ(stops_, 0);
  EXPECT_FALSE(settings_->apiFeatureMitM());
  EXPECT_TRUE(runner_->items.empty());
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                       {listed, "stop"}, {listed, "features"}, {listed, "evaluate"}}));
  EXPECT_EQ(ask_as(listed, "/v1/log_level")["level"], "info") << "reading stays open";
  EXPECT_EQ(ask_as("/own.js", "/v1/stop"), Json::object());
  EXPECT_EQ(stops_, 1);
}

TEST(ScriptControlQuery, Body) {
  EXPECT_EQ(ScriptControl::queryBody("a=1&b=x%20y&c"), (Json{{"a", "1"}, {"b", "x y"}}));
  EXPECT_EQ(ScriptControl::queryBody("a=1&a=2&b=%zz&d=1=2"), (Json{{"a", "2"}, {"b", "%zz"}}));
}

}  // namespace
}  // namespace vindle::enginehost
