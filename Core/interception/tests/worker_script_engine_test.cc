// Message scripts in the real script worker: verdicts, views, the context's
// globals, the script API, and a worker that dies or hangs mid-message.
#include "interception/worker_script_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/subscription_networking.h"
#include "scripting/script_host.h"

namespace vindle::interception {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptAction::Kind;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

HttpRequest request() { return {"POST", "/p?q=1", "HTTP/1.1", {{"Host", "h.test"}, {"Content-Length", "2"}}, {'a', 'b'}}; }
HttpResponse response() { return {"HTTP/1.1", 404, "Not Found", {{"Content-Type", "text/plain"}}, {}}; }

// Answers every $httpClient transfer with 201 and an echo of its method and URL.
class Echo final : public net::SubscriptionNetworking {
 public:
  net::FetchResult data(const net::FetchRequest& r) override {
    net::FetchResponse answer;
    answer.status = 201;
    answer.headers = {{"X-Echo", "1"}};
    answer.body = r.method + " " + r.url;
    return {answer, std::nullopt};
  }
};

class WorkerScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    scripting::ScriptHostOptions options;
    options.workerPath = VINDLE_SCRIPTD;
    options.watchdogGrace = 200ms;
    options.network = &echo_;
    options.log = [this](std::string_view line, std::string_view level) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(level) + " " + std::string(line));
      changed_.notify_all();
    };
    host_ = std::make_shared<scripting::ScriptHost>(std::move(options));
  }

  std::unique_ptr<WorkerScriptingEngine> engine(const std::string& script, std::chrono::milliseconds timeout = 10s) {
    auto e = std::make_unique<WorkerScriptingEngine>(host_, timeout);
    e->load_script(script);
    return e;
  }

  bool logged(const std::string& line, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }

  Echo echo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::shared_ptr<scripting::ScriptHost> host_;  // last: its threads log into the members above
};

TEST_F(WorkerScripts, Verdicts) {
  struct Row {
    const char* name;
    const char* script;
    Kind for_request;
    Kind for_response;
    std::string body;
  };
  const Row rows[] = {
      {"NoDone", "var a = 1;", Kind::passthrough, Kind::passthrough, ""},
      {"BodyText", "$done({body: 'x'})", Kind::modified_request, Kind::modified_response, "x"},
      {"NoArgument", "$done()", Kind::reject, Kind::passthrough, ""},
      {"Null", "$done(null)", Kind::reject, Kind::passthrough, ""},
      {"EmptyObject", "$done({})", Kind::passthrough, Kind::passthrough, ""},
      {"NumberBody", "$done({body: 5})", Kind::passthrough, Kind::passthrough, ""},
      {"SecondCallDecides", "$done({body: 'a'}); $done({body: 'b'})", Kind::modified_request, Kind::modified_response,
       "b"},
      {"ExceptionKeepsTheCell", "$done({body: 'a'}); throw new Error('boom');", Kind::modified_request,
       Kind::modified_response, "a"},
      {"SyntaxError", "$done({body: ", Kind::passthrough, Kind::passthrough, ""},
      {"RequestView",
       "if ($request) $done({body: [$request.method, $request.url, $request.headers.Host, $request.body].join(' ')});",
       Kind::modified_request, Kind::passthrough, "POST /p?q=1 h.test ab"},
      {"ResponseViewHasNoBodyWhenEmpty",
       "if (typeof $response === 'object') $done({body: $response.status + ' ' + $response.headers['Content-Type'] + "
       "' ' + ('body' in $response)});",
       Kind::passthrough, Kind::modified_response, "404 text/plain false"},
      {"BodyTooLargeForAFrame", "$done({body: 'a'}); $done({body: '\\u0001'.repeat(5 << 20)})", Kind::modified_request,
       Kind::modified_response, "a"},
      {"Unicode", "$done({body: '\\u00e9\\u4e2d'})", Kind::modified_request, Kind::modified_response,
       "\xc3\xa9\xe4\xb8\xad"},
  };
  for (const auto& row : rows) {
    // Fresh contexts: a view one run set must not leak into the next row.
    auto e = engine(row.script);
    auto r = e->process_request(request());
    EXPECT_EQ(r.kind, row.for_request) << row.name;
    if (r.kind == Kind::modified_request) {
      EXPECT_EQ(text(r.request.body), row.body) << row.name;
      EXPECT_EQ(r.request.headers, request().headers) << row.name;
      EXPECT_EQ(r.request.url, request().url) << row.name;
    }
    auto fresh = engine(row.script);
    auto s = fresh->process_response(response());
    EXPECT_EQ(s.kind, row.for_response) << row.name;
    if (s.kind == Kind::modified_response) {
      EXPECT_EQ(text(s.response.body), row.body) << row.name;
      EXPECT_EQ(s.response.status_code, 404) << row.name;
    }
  }
}

TEST_F(WorkerScripts, WithoutAScriptNothingRuns) {
  WorkerScriptingEngine e(host_, 10s);
  EXPECT_EQ(e.process_request(request()).kind, Kind::passthrough);
  EXPECT_EQ(e.process_response(response()).kind, Kind::passthrough);
  EXPECT_EQ(host_->workerPid(), 0);
}

TEST_F(WorkerScripts, GlobalsLiveAsLongAsTheContextAndNoLonger) {
  const char* counter = "var n = (typeof n === 'number' ? n : 0) + 1; $done({body: String(n)});";
  auto first = engine(counter);
  auto second = engine(counter);
  EXPECT_EQ(text(first->process_request(request()).request.body), "1");
  EXPECT_EQ(text(first->process_response(response()).response.body), "2");
  EXPECT_EQ(text(first->process_request(request()).request.body), "3");
  EXPECT_EQ(text(second->process_request(request()).request.body), "1");
  // Another script runs in the same context.
  first->load_script("n += 10; $done({body: String(n)});");
  EXPECT_EQ(text(first->process_request(request()).request.body), "13");
  // Closing an engine's context leaves the others alone.
  first.reset();
  EXPECT_EQ(text(second->process_request(request()).request.body), "2");
}

TEST_F(WorkerScripts, LoggingAndNotifications) {
  auto e = engine("log('hi ' + 1); $notification('t', 's', 'b'); undefinedName();");
  EXPECT_EQ(e->process_request(request()).kind, Kind::passthrough);
  EXPECT_TRUE(logged("INFO JS Log: hi 1"));
  EXPECT_TRUE(logged("INFO Script Notification: t - s - b"));
  EXPECT_TRUE(logged("ERROR JS Exception: ReferenceError: Can't find variable: undefinedName"));
}

TEST_F(WorkerScripts, HttpClient) {
  // The URL check answers at once, inside the evaluation: its $done counts.
  auto invalid = engine("$httpClient({method: 'GET'}, function (e, r) { $done({body: e.message + ' ' + r}); });");
  EXPECT_EQ(text(invalid->process_request(request()).request.body), "Invalid URL null");
  // Options that are not an object: no request, no callback.
  auto ignored = engine("$httpClient('http://a.test/', function () { $done({body: 'called'}); });");
  EXPECT_EQ(ignored->process_request(request()).kind, Kind::passthrough);
  // A transfer answers after the evaluation: its $done decides nothing, and
  // the callback still runs in the same context.
  auto late = engine(
      "var seen = typeof seen === 'undefined' ? 'none' : seen;"
      "$httpClient({url: 'http://user:secret@a.test/x', method: 'PUT', headers: {A: 'b'}, body: 'q'},"
      "  function (e, r) { seen = e + ' ' + r.status + ' ' + r.body; log('answered'); $done({body: 'late'}); });"
      "$done({body: seen});");
  EXPECT_EQ(text(late->process_request(request()).request.body), "none");
  ASSERT_TRUE(logged("INFO JS Log: answered"));
  EXPECT_TRUE(logged("INFO Script requesting: PUT http://a.test/x"));
  EXPECT_EQ(text(late->process_request(request()).request.body), "null 201 PUT http://user:secret@a.test/x");
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(WorkerScripts, AHungScriptIsStoppedAndTheMessageGoesOnUnchanged) {
  auto stuck = engine("var n = (typeof n === 'number' ? n : 0) + 1; if (n == 2) { for (;;) {} } $done({body: String(n)});",
                      300ms);
  EXPECT_EQ(text(stuck->process_request(request()).request.body), "1");
  EXPECT_EQ(stuck->process_request(request()).kind, Kind::passthrough);
  // The next message reaches a new worker, which starts the script afresh.
  EXPECT_EQ(text(stuck->process_request(request()).request.body), "1");
}

TEST_F(WorkerScripts, AWorkerKilledMidMessageLeavesItUnchanged) {
  auto e = engine("log('started'); for (;;) {}", 30s);
  auto verdict = std::async(std::launch::async, [&] { return e->process_request(request()); });
  ASSERT_TRUE(logged("INFO JS Log: started"));
  ASSERT_GT(host_->workerPid(), 0);
  ::kill(host_->workerPid(), SIGKILL);
  ASSERT_EQ(verdict.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(verdict.get().kind, Kind::passthrough);
}

}  // namespace
}  // namespace vindle::interception
