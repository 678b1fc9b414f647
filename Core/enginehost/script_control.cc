#include "enginehost/script_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "storage/settings_store.h"
#include "support/json.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::enginehost {
namespace {

Json notFound() { return {{"error", "NotFound"}, {"code", 404}}; }
// A change the settings file did not take: the stored value stays.
Json notStored() { return {{"error", "NotStored"}, {"code", 500}}; }

std::string textOr(const Json& object, const char* key, std::string fallback) {
  return stringMember(object, key).value_or(std::move(fallback));
}

bool arrayOfObjects(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
}
bool arrayOfTexts(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

// What a text reads as a switch: yes/true/1 and the like.
bool textFlag(std::string text) {
  text.erase(0, text.find_first_not_of(" \t"));
  if (text.empty()) return false;
  char c = ascii::toLower(text[0]);
  if (c == 'y' || c == 't') return true;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

bool enabledFlag(const Json& body) {
  const Json* v = member(body, "enabled");
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return textFlag(v->get<std::string>());
  return false;
}

Json policyEntry(const Json& e, const std::string& fallbackName) {
  std::string tag = textOr(e, "tag", "");
  const Json* port = member(e, "port");
  return {{"name", tag.empty() ? fallbackName : tag},
          {"type", textOr(e, "type", "direct")},
          {"server", textOr(e, "server", "")},
          {"port", port && port->is_number_integer() ? port->get<std::int64_t>() : 0}};
}

Json groupEntry(const Json& e) {
  std::string name = member(e, "tag") && e["tag"].is_string() ? e["tag"].get<std::string>() : textOr(e, "name", "");
  Json members = Json::array();
  if (const Json* m = member(e, "members"); m && arrayOfTexts(*m)) members = *m;
  else if (const Json* o = member(e, "outbounds"); o && arrayOfTexts(*o)) members = *o;
  std::string selected;
  if (const Json* s = member(e, "selected")) {
    if (s->is_number_integer()) {
      auto i = s->get<std::int64_t>();
      if (i >= 0 && i < static_cast<std::int64_t>(members.size())) selected = members[static_cast<std::size_t>(i)];
    } else if (s->is_string()) {
      selected = s->get<std::string>();
    }
  }
  return {{"name", name}, {"type", textOr(e, "type", "select")}, {"members", members}, {"selected", selected}};
}

Json scriptEntry(const Json& e) {
  std::string path = member(e, "scriptPath") && e["scriptPath"].is_string() ? e["scriptPath"].get<std::string>()
                                                                            : textOr(e, "path", "");
  const Json* timeout = member(e, "timeout");
  return {{"name", textOr(e, "name", "")},
          {"type", textOr(e, "type", "")},
          {"pattern", textOr(e, "pattern", "")},
          {"script_path", path},
          {"timeout", timeout && timeout->is_number() ? timeout->get<double>() : 10.0}};
}

Json configList(const Json& config, const char* key, Json (*map)(const Json&)) {
  Json out = Json::array();
  const Json* list = member(config, key);
  if (list && arrayOfObjects(*list)) {
    for (const auto& e : *list) out.push_back(map(e));
  }
  return out;
}

std::string utf8OrEmpty(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  try {
    (void)Json(text).dump();
  } catch (const std::exception&) {
    return {};
  }
  return text;
}

Json outcomeReply(const scripting::ScriptOutcome& o) {
  switch (o.kind) {
    case scripting::ScriptOutcome::Kind::modifiedRequest:
      return {{"action", "modify-request"}, {"url", o.message.url}, {"method", o.message.method},
              {"headers", o.message.headers}, {"body", utf8OrEmpty(o.message.body)}};
    case scripting::ScriptOutcome::Kind::mockResponse:
      return {{"action", "mock-response"}, {"status", o.status}, {"headers", o.headers}, {"body", utf8OrEmpty(o.body)}};
    case scripting::ScriptOutcome::Kind::modifiedResponse:
      return {{"action", "modify-response"}, {"status", o.status}, {"headers", o.headers},
              {"body", utf8OrEmpty(o.body)}};
    case scripting::ScriptOutcome::Kind::passthrough:
      break;
  }
  return {{"action", "passthrough"}};
}

std::string percentDecoded(const std::string& text, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      ok = false;
      return text;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  try {
    (void)Json(out).dump();
  } catch (const std::exception&) {
    ok = false;
    return text;
  }
  return out;
}

}  // namespace

Json ScriptControl::queryBody(const std::string& text) {
  Json out = Json::object();
  if (text.empty()) return out;
  for (std::string_view piece : ascii::split(text, '&')) {
    std::string pair(piece);
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.find('=', eq + 1) == std::string::npos) {
      bool ok = true;
      out[pair.substr(0, eq)] = percentDecoded(pair.substr(eq + 1), ok);
    }
  }
  return out;
}

void ScriptControl::setRunner(std::weak_ptr<scripting::ScriptRunner> runner) {
  std::lock_guard lock(runnerLock_);
  runner_ = std::move(runner);
}

Json ScriptControl::running() const {
  auto text = services_.runningConfig ? services_.runningConfig() : std::nullopt;
  if (!text) return Json::object();
  Json j = Json::parse(*text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

void ScriptControl::handle(const Json& request, std::function<void(Json)> reply) {
  std::string method = ascii::toUpper(textOr(request, "method", "GET"));
  std::string path = textOr(request, "path", "");
  path = path.substr(0, path.find('?'));
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  Json body = Json::object();
  if (const Json* b = member(request, "body"); b && b->is_object()) body = *b;
  if (const Json* q = member(request, "query"); q && q->is_string()) body = queryBody(q->get<std::string>());
  storage::AppGroupStore* settings = services_.settings;
  const bool get = method == "GET";
  const bool post = method == "POST";
  // The powers over the tunnel go only to scripts that were given them.
  const std::string power = !post                                    ? std::string()
                            : path == "/v1/stop"                     ? std::string("stop")
                            : path == "/v1/scripting/evaluate"       ? std::string("evaluate")
                            : path.rfind("/v1/features/", 0) == 0 ? std::string("features")
                                                                     : std::string();
  if (!power.empty() && services_.mayControl && !services_.mayControl(textOr(request, "scriptPath", ""), power))
    return reply({{"error", "this script was not given the power \"" + power + "\" over the tunnel"}, {"code", 403}});

  if (get && path == "/v1/traffic") {
    TrafficMonitor::Snapshot s = services_.traffic ? services_.traffic() : TrafficMonitor::Snapshot{};
    return reply({{"tx", static_cast<std::int64_t>(s.txBytes)},
                  {"rx", static_cast<std::int64_t>(s.rxBytes)},
                  {"txSpeed", s.txSpeed},
                  {"rxSpeed", s.rxSpeed},
                  {"connections", s.activeConnections}});
  }
  if (get && path == "/v1/dns") return reply({{"dns", Json::array()}});
  if (post && path == "/v1/dns/flush") return reply(Json::object());
  if (get && path == "/v1/events") return reply({{"events", Json::array()}});
  struct Switch {
    const char* path;
    std::optional<bool> (storage::AppGroupStore::*read)() const;
    bool (storage::AppGroupStore::*write)(std::optional<bool>);
  };
  const Switch switches[] = {
      {"/v1/features/mitm", &storage::AppGroupStore::apiFeatureMitM, &storage::AppGroupStore::setApiFeatureMitM},
      {"/v1/features/rewrite", &storage::AppGroupStore::apiFeatureRewrite,
       &storage::AppGroupStore::setApiFeatureRewrite},
      {"/v1/features/scripting", &storage::AppGroupStore::apiFeatureScripting,
       &storage::AppGroupStore::setApiFeatureScripting},
  };
  for (const auto& s : switches) {
    if (path != s.path || !(get || post)) continue;
    if (post && settings && !(settings->*s.write)(enabledFlag(body))) return reply(notStored());
    if (auto stored = settings ? (settings->*s.read)() : std::nullopt) return reply({{"enabled", *stored}});
    Json config = running();
    bool enabled = false;
    if (path == "/v1/features/mitm") {
      if (const Json* mitm = member(config, "mitm"); mitm && mitm->is_object()) {
        if (const Json* h = member(*mitm, "hostnames"); h && arrayOfTexts(*h)) enabled = !h->empty();
        else if (const Json* e = member(*mitm, "enabled"); e && e->is_boolean()) enabled = e->get<bool>();
      }
    } else if (path == "/v1/features/rewrite") {
      if (const Json* u = member(config, "urlRewrites"); u && arrayOfObjects(*u)) enabled = !u->empty();
      else if (const Json* r = member(config, "rewrites"); r && arrayOfObjects(*r)) enabled = !r->empty();
    } else {
      if (const Json* sc = member(config, "scripts"); sc && arrayOfObjects(*sc)) enabled = !sc->empty();
    }
    return reply({{"enabled", enabled}});
  }
  if (path == "/v1/log_level" && (get || post)) {
    std::string level = textOr(body, "level", "");
    if (post && settings && !level.empty() && !settings->setApiLogLevel(level)) return reply(notStored());
    return reply({{"level", settings ? settings->apiLogLevel() : std::string("info")}});
  }
  if (get && path == "/v1/policies") {
    Json config = running();
    Json policies = Json::array();
    if (const Json* o = member(config, "outbound"); o && o->is_object()) policies.push_back(policyEntry(*o, "proxy"));
    if (const Json* list = member(config, "outbounds"); list && arrayOfObjects(*list)) {
      for (const auto& e : *list) policies.push_back(policyEntry(e, ""));
    }
    return reply({{"policies", policies}});
  }
  if (get && path == "/v1/policy_groups") return reply({{"policy_groups", configList(running(), "policyGroups", groupEntry)}});
  if (post && path == "/v1/policy_groups/select") {
    auto firstText = [&](const char* a, const char* b) -> std::optional<std::string> {
      if (const Json* v = member(body, a); v && v->is_string()) return v->get<std::string>();
      if (const Json* v = member(body, b); v && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    };
    auto group = firstText("group_name", "group");
    auto policy = firstText("policy", "select");
    if (!group || group->empty() || !policy || policy->empty())
      return reply({{"error", "group_name and policy required"}, {"code", 400}});
    if (settings) {
      auto selections = settings->apiPolicyGroupSelections();
      selections[*group] = *policy;
      if (!settings->setApiPolicyGroupSelections(selections)) return reply(notStored());
    }
    return reply({{"group_name", *group}, {"policy", *policy}});
  }
  if (get && path == "/v1/scripting") return reply({{"scripts", configList(running(), "scripts", scriptEntry)}});
  if (post && path == "/v1/scripting/evaluate") return evaluate(body, std::move(reply));
  if (post && path == "/v1/stop") {
    if (services_.stop) services_.stop();
    return reply(Json::object());
  }
  reply(notFound());
}

void ScriptControl::evaluate(const Json& body, std::function<void(Json)> reply) {
  std::string path;
  std::optional<std::filesystem::path> temporary;
  std::string text = textOr(body, "script_text", "");
  if (!text.empty() && !services_.evaluateDirectory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(services_.evaluateDirectory, ec);
    ::chmod(services_.evaluateDirectory.c_str(), 0700);
    auto file = services_.evaluateDirectory / ("sr-eval-" + Uuid::random().string() + ".js");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (written) {
        temporary = file;
        path = file.string();
      } else {
        std::filesystem::remove(file, ec);
      }
    }
  }
  if (path.empty()) path = textOr(body, "script_path", textOr(body, "script_name", ""));
  if (path.empty()) return reply({{"error", "script_text or script_path required"}, {"code", 400}});

  std::string mockType = textOr(body, "mock_type", "http-request");
  scripting::ScriptItemConfig item;
  item.name = textOr(body, "name", "evaluate");
  item.argument = textOr(body, "argument", "");
  item.type = mockType.find("response") != std::string::npos ? scripting::ScriptKind::httpResponse
                                                             : scripting::ScriptKind::httpRequest;
  item.scriptPath = path;
  item.pattern = ".*";
  const Json* timeout = member(body, "timeout");
  item.timeout = timeout && timeout->is_number() ? timeout->get<double>() : 10.0;
  item.requiresBody = true;
  item.maxSize = scripting::ScriptItemConfig::kStandardMaxSize;
  item.engine = "jsc";
  scripting::ScriptMessageData message;
  message.url = textOr(body, "url", "http://script.local/evaluate");
  message.method = textOr(body, "method", "GET");
  message.version = "HTTP/1.1";
  message.id = Uuid::random().string();

  std::shared_ptr<scripting::ScriptRunner> runner;
  {
    std::lock_guard lock(runnerLock_);
    runner = runner_.lock();
  }
  auto finish = [temporary, reply](scripting::ScriptOutcome outcome) {
    if (temporary) {
      std::error_code ec;
      std::filesystem::remove(*temporary, ec);
    }
    reply(outcomeReply(outcome));
  };
  if (!runner) return finish(scripting::ScriptOutcome::passthrough());
  runner->run(item, item.type, message, finish);
}

}  // namespace vindle::enginehost
