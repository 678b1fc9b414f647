#include "scripting/script_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "scripting/script_store.h"

// The machine lives as long as the process, as in the worker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }

namespace vindle::scripting {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptOutcome::Kind;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Services that keep everything in memory and answer HTTP requests with a
// canned response when the test asks.
class FakeServices final : public ScriptServices {
 public:
  ScriptPersistentStore store{nullptr};
  std::vector<std::string> lines;
  std::vector<std::pair<std::uint64_t, Json>> requests;
  std::vector<ScriptOutcome> outcomes;

  void log(std::uint64_t, const std::string& line) override { lines.push_back(line); }
  Json call(std::uint64_t, const Json& r) override {
    auto text = [&](const char* key) -> std::optional<std::string> {
      return r.contains(key) && r[key].is_string() ? std::optional(r[key].get<std::string>()) : std::nullopt;
    };
    const std::string op = r.value("op", "");
    if (op == "store.write") return store.write(text("value"), text("key"));
    if (op == "store.read") {
      auto v = store.read(text("key"));
      return v ? Json(*v) : Json();
    }
    if (op == "store.all") {
      Json out = Json::object();
      for (const auto& [k, v] : store.all()) out[k] = v;
      return out;
    }
    if (op == "store.clear") store.clear();
    if (op == "ipasn") return 0;
    if (op == "geoip" || op == "ipaso") return "";
    return nullptr;
  }
  void request(std::uint64_t, std::uint64_t call, const Json& r) override { requests.emplace_back(call, r); }
  void done(std::uint64_t, std::int64_t, const ScriptOutcome& outcome) override { outcomes.push_back(outcome); }

  std::size_t count(std::string_view text) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
};

struct Result {
  FakeServices& services;
  const ScriptOutcome& outcome;
};

struct Case {
  const char* name;
  ScriptKind kind;
  std::string script;
  std::function<void(RunRequest&)> setup;
  std::function<void(const Result&)> check;
  // Answers the first HTTP request with this, when set.
  std::optional<Json> httpAnswer;
};

// Runs one script to its end, driving timers on the real clock.
void runCase(const Case& c) {
  FakeServices services;
  ScriptEngine engine(services);
  RunRequest request;
  request.run = 1;
  request.kind = c.kind;
  request.config.name = "case";
  request.config.type = c.kind;
  request.config.scriptPath = "/scripts/case.js";
  request.config.timeout = 2;
  request.config.requiresBody = true;
  request.message.url = "https://web.test/a?b=1";
  request.message.method = "POST";
  request.message.status = c.kind == ScriptKind::httpResponse ? 200 : 0;
  request.message.version = "HTTP/1.1";
  request.message.headers = {{"Content-Type", "text/plain"}};
  request.message.body = bytes("hello");
  request.message.id = "ID-1";
  request.script = c.script;
  if (c.setup) c.setup(request);
  engine.start(request);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (services.outcomes.empty() && std::chrono::steady_clock::now() < until) {
    if (c.httpAnswer && !services.requests.empty()) {
      auto [call, r] = services.requests.front();
      services.requests.clear();
      engine.deliver(call, *c.httpAnswer);
      continue;
    }
    auto wait = engine.serviceTimers();
    if (!services.outcomes.empty() || !wait) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(*wait, 20ms));
  }
  ASSERT_EQ(services.outcomes.size(), 1u) << "exactly one outcome";
  // Nothing more arrives later.
  engine.serviceTimers(std::chrono::steady_clock::now() + 1h);
  EXPECT_EQ(services.outcomes.size(), 1u);
  c.check({services, services.outcomes[0]});
}

TEST(ScriptEngine, Runs) {
  const Case cases[] = {
      {"done without argument: the request unchanged", ScriptKind::httpRequest, "$done();", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::modifiedRequest);
         EXPECT_EQ(r.outcome.message.url, "https://web.test/a?b=1");
         EXPECT_EQ(r.outcome.message.method, "POST");
         EXPECT_EQ(r.outcome.message.status, 0);
         EXPECT_EQ(r.outcome.message.id, "ID-1");
         EXPECT_EQ(r.outcome.message.body, bytes("hello"));
         EXPECT_EQ(r.outcome.message.headers.at("Content-Type"), "text/plain");
       }},
      {"request fields and headers changed", ScriptKind::httpRequest,
       "var h = $request.headers; h['X-A'] = 5; $request.headers.Lost = 'x';"
       "$done({url: 'https://other.test/', method: 'PUT', headers: h, body: 'new'});",
       nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::modifiedRequest);
         EXPECT_EQ(r.outcome.message.url, "https://other.test/");
         EXPECT_EQ(r.outcome.message.method, "PUT");
         EXPECT_EQ(r.outcome.message.headers.at("X-A"), "5");
         EXPECT_EQ(r.outcome.message.headers.count("Lost"), 0u) << "a read of headers is a copy";
         EXPECT_EQ(r.outcome.message.body, bytes("new"));
       }},
      {"mock response", ScriptKind::httpRequest, "$done({response: {status: 404, body: 'abc'}});", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::mockResponse);
         EXPECT_EQ(r.outcome.status, 404);
         EXPECT_TRUE(r.outcome.headers.empty());
         EXPECT_EQ(r.outcome.body, bytes("abc"));
       }},
      {"mock response with bad base 64 and no status", ScriptKind::httpRequest,
       "$done({response: {body: '**', body_base64: true, headers: {A: 1}}});", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::mockResponse);
         EXPECT_EQ(r.outcome.status, 200);
         EXPECT_TRUE(r.outcome.body.empty());
         EXPECT_EQ(r.outcome.headers.at("A"), "1");
       }},
      {"mock status outside 100-599 passes through", ScriptKind::httpRequest,
       "$done({response: {status: 1000, body: 'x'}});", nullptr,
       [](const Result& r) { EXPECT_EQ(r.outcome.kind, Kind::passthrough); }},
      {"mock response in base 64", ScriptKind::httpRequest,
       "$done({response: {status: 201, body: 'aGk=', body_base64: 1}});", nullptr,
       [](const Result& r) { EXPECT_EQ(r.outcome.body, bytes("hi")); }},
      {"response body emptied", ScriptKind::httpResponse, "$done({body: ''});", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::modifiedResponse);
         EXPECT_EQ(r.outcome.status, 200);
         EXPECT_TRUE(r.outcome.body.empty());
       }},
      {"response body undefined passes the body on", ScriptKind::httpResponse,
       "$response.body = undefined; $done({status: 201});", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.status, 201);
         EXPECT_EQ(r.outcome.body, bytes("hello"));
       }},
      {"upper-cased response", ScriptKind::httpResponse, "$done({body: $response.body.toUpperCase()});", nullptr,
       [](const Result& r) { EXPECT_EQ(r.outcome.body, bytes("HELLO")); }},
      {"binary mode: body is a Uint8Array", ScriptKind::httpRequest,
       "console.log($request.body instanceof Uint8Array, $request.body.length);"
       "var b = $request.body; b[0] = 65; $done({body: b});",
       [](RunRequest& r) {
         r.config.binaryBodyMode = true;
         r.message.body = {0xff, 0xfe, 0x00};
       },
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] true 3"), 1u);
         EXPECT_EQ(r.outcome.message.body, (Bytes{65, 0xfe, 0x00}));
       }},
      {"not UTF-8 without binary mode: body undefined, rawBody the bytes", ScriptKind::httpRequest,
       "console.log(typeof $request.body, $request.rawBody.length, $request.rawBody[0]); $done({});",
       [](RunRequest& r) { r.message.body = {0xff, 0xfe}; },
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] undefined 2 255"), 1u);
         EXPECT_EQ(r.outcome.message.body, (Bytes{0xff, 0xfe}));
       }},
      {"rawBody set wins over body", ScriptKind::httpResponse,
       "$response.body = 'text'; $done({rawBody: new Uint8Array([1, 2])});", nullptr,
       [](const Result& r) { EXPECT_EQ(r.outcome.body, (Bytes{1, 2})); }},
      {"no body handed over, yet body64 and the outcome carry it", ScriptKind::httpRequest,
       "console.log(typeof $request.body, typeof $request.rawBody, $request.body64); $done({});",
       [](RunRequest& r) { r.config.requiresBody = false; },
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] undefined undefined aGVsbG8="), 1u);
         EXPECT_EQ(r.outcome.message.body, bytes("hello"));
       }},
      {"cron: passthrough whatever it passes, no $request or $response", ScriptKind::cron,
       "console.log(typeof $request, typeof $response, typeof $__object); $done({body: 'x'});", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::passthrough);
         EXPECT_EQ(r.services.count("[script:case] undefined undefined object"), 1u);
       }},
      {"time-out 0: passthrough after 0.1 s", ScriptKind::httpRequest, "setTimeout(function () { $done(); }, 1000);",
       [](RunRequest& r) { r.config.timeout = 0; },
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::passthrough);
         EXPECT_TRUE(r.outcome.timedOut);
       }},
      {"an exception before $done: one line, then the time-out", ScriptKind::httpRequest,
       "var x = 1;\nthrow new Error('boom');",
       [](RunRequest& r) { r.config.timeout = 0.2; },
       [](const Result& r) {
         EXPECT_EQ(r.outcome.kind, Kind::passthrough);
         EXPECT_EQ(r.services.count("ScriptHost JS exception: Error: boom (line 2)"), 1u)
             << "line numbers are the script's own";
       }},
      {"$done twice: one outcome, one line", ScriptKind::httpRequest, "$done(); $done();", nullptr,
       [](const Result& r) { EXPECT_EQ(r.services.count("$done is only called once"), 1u); }},
      {"no name: the file names the log", ScriptKind::httpRequest, "console.log('hi', 1, {a: 1}); $done();",
       [](RunRequest& r) { r.config.name = ""; },
       [](const Result& r) { EXPECT_EQ(r.services.count("[script:case.js] hi 1 [object Object]"), 1u); }},
      {"timers: numbers from 1, text and negative delays fire at once, clearInterval inside", ScriptKind::httpRequest,
       "var seen = [];"
       "var a = setTimeout(function () { seen.push('a'); }, 'soon');"
       "var b = setTimeout(function () { seen.push('b'); }, -5);"
       "var n = 0; var c = setInterval(function () { n++; if (n == 3) clearInterval(c); }, 1);"
       "clearTimeout('1');"
       "setTimeout(function () { console.log(a, b, c, seen.join(''), n); $done(); }, 50);",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] 1 2 3 ab 3"), 1u); }},
      {"setTimeout after $done returns 0 and never fires", ScriptKind::httpRequest,
       "$done(); console.log(setTimeout(function () { console.log('late'); }, 0));", nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] 0"), 1u);
         EXPECT_EQ(r.services.count("late"), 0u);
       }},
      {"store: write, read, null removes, bad keys", ScriptKind::httpRequest,
       "console.log($store.write(1, 'a'), $store.read('a'), $store.write('x', ''), $store.write('x', 5));"
       "console.log($store.write(null, 'a'), typeof $store.read('a'), typeof $store.read(7));"
       "$store.write('v', 'b'); $store.write('w', 'js_x'); console.log(JSON.stringify($store.all()));"
       "$store.clear(); console.log(JSON.stringify($store.all())); $done();",
       nullptr,
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] true 1 false false"), 1u);
         EXPECT_EQ(r.services.count("[script:case] true undefined undefined"), 1u);
         EXPECT_EQ(r.services.count(R"([script:case] {"b":"v","js_x":"w"})"), 1u);
         EXPECT_EQ(r.services.count("[script:case] {}"), 1u);
       }},
      {"$persistentStore keys by the file name", ScriptKind::httpRequest,
       "$persistentStore.write('v'); console.log($store.read('case.js'), $persistentStore.read()); $done();",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] v v"), 1u); }},
      {"$httpClient: empty URL calls back at once", ScriptKind::httpRequest,
       "var sync = true; $httpClient.get('', function (e, r, b) { console.log(e, r, b, sync); });"
       "sync = false; $done();",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] invalid url null null true"), 1u); }},
      {"$httpClient: post stays POST, answer reaches the callback", ScriptKind::httpRequest,
       "$httpClient.post({url: 'https://api.test/x', method: 'GET', body: 'q', headers: {N: 1}},"
       "  function (e, r, b) { console.log(e, r.status, r.statusCode, r.headers.A, b); $done(); });",
       nullptr,
       [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] null 201 201 z body"), 1u); },
       Json{{"status", 201}, {"headers", {{"A", "z"}}}, {"body64", "Ym9keQ=="}}},
      {"$httpClient: a body that is not UTF-8 arrives empty", ScriptKind::httpRequest,
       "$httpClient.get('https://api.test/', function (e, r, b) { console.log(JSON.stringify(b)); $done(); });",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count(R"([script:case] "")"), 1u); },
       Json{{"status", 200}, {"body64", "//4="}}},
      {"$task.fetch resolves with the body", ScriptKind::httpRequest,
       "$task.fetch({url: 'https://api.test/'}).then(function (r) { console.log(r.status, r.body); $done(); });",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] 200 ok"), 1u); },
       Json{{"status", 200}, {"body64", "b2s="}}},
      {"$task.fetch rejects with the error", ScriptKind::httpRequest,
       "$task.fetch('https://api.test/').catch(function (e) { console.log('failed', e); $done(); });", nullptr,
       [](const Result& r) { EXPECT_EQ(r.services.count("[script:case] failed refused"), 1u); },
       Json{{"error", "refused"}}},
      {"$utils: ungzip of text is null, lookups empty", ScriptKind::httpRequest,
       "console.log($utils.ungzip('x'), $utils.ungzip(new Uint8Array([1,2,3])), $utils.ipasn('1.1.1.1'),"
       " JSON.stringify($utils.geoip('1.1.1.1'))); $done();",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count(R"([script:case] null null 0 "")"), 1u); }},
      {"$notification with only a title", ScriptKind::httpRequest, "$notification.post({title: 'T'}); $done();",
       nullptr, [](const Result& r) { EXPECT_EQ(r.services.count("[script-notification] T /  / "), 1u); }},
      {"$script, $argument and $environment", ScriptKind::httpRequest,
       "console.log($script.name, $script.type, $script.file, $script.testing, $argument, $environment.system,"
       " $environment.language, typeof $script.startTime); $done();",
       [](RunRequest& r) { r.config.argument = "a=1"; },
       [](const Result& r) {
         EXPECT_EQ(r.services.count("[script:case] case http-request case.js false a=1 Vazededazevo en number"), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runCase(c);
  }
}

TEST(ScriptEngine, ManyRunsShareTheEngine) {
  FakeServices services;
  ScriptEngine engine(services);
  for (std::uint64_t i = 1; i <= 200; ++i) {
    RunRequest r;
    r.run = i;
    r.kind = ScriptKind::httpRequest;
    r.config.timeout = 5;
    r.message.url = "https://web.test/" + std::to_string(i);
    r.script = "$done({url: $request.url + '/x'});";
    engine.start(r);
  }
  ASSERT_EQ(services.outcomes.size(), 200u);
  EXPECT_EQ(services.outcomes[199].message.url, "https://web.test/200/x");
  EXPECT_EQ(engine.openRuns(), 0u);
}

}  // namespace
}  // namespace vindle::scripting
