#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/verbs.h"
#include "http_body/http_body.h"
#include "support/base64.h"
#include "support/text.h"
#include "model/cron_expression.h"
#include "net/subscription_networking.h"
#include "scripting/script_host.h"
#include "scripting/script_store.h"
#include "storage/settings_store.h"
#include "vindle_version.h"

namespace vindle::cli {

namespace {

std::optional<enginehost::Bytes> readBytes(Invocation& inv, const std::string& path) {
  auto text = readFileOrInput(inv, path);
  if (!text) return std::nullopt;
  return enginehost::Bytes(text->begin(), text->end());
}

// Why a decoding failed, in the words of the coding the person gave.
std::string failureReason(const enginehost::DecodedBody& decoded, std::string_view coding) {
  if (decoded.overLimit) return "the decoded body is over 24 MiB";
  std::string name = ascii::toLower(ascii::trim(coding, " \t"));
  if (decoded.unknownCoding) {
    return "'" + name + "' is not a coding this decodes (one of gzip, x-gzip, br, deflate, deflate-raw)";
  }
  return "the body is not valid " + name + " data";
}

// Decodes a body the way a script sees it: the decoded bytes, or the body
// unchanged when the coding names none. A failed decoding prints "failed"
// with its reason and exits 1.
int bodyDecode(Invocation& inv) {
  std::string path = inv.positional.empty() ? "-" : inv.positional[0];
  auto body = readBytes(inv, path);
  if (!body) {
    inv.err << "vindleproxy body-decode: cannot read " << path << "\n";
    return kExitFailure;
  }
  std::optional<std::string> coding = inv.option("coding");
  std::optional<std::string_view> value;
  if (coding) value = *coding;
  enginehost::DecodedBody decoded = enginehost::decodeHTTPBody(*body, value);
  const enginehost::Bytes& out =
      decoded.result == enginehost::DecodedBody::Result::decoded ? decoded.body : *body;
  if (inv.json()) {
    nlohmann::json j = {{"result", std::string(enginehost::decodeResultName(decoded.result))}};
    if (decoded.result != enginehost::DecodedBody::Result::failed) j["size"] = out.size();
    if (decoded.overLimit) j["overLimit"] = true;
    inv.out << j.dump() << "\n";
    return decoded.result == enginehost::DecodedBody::Result::failed ? kExitFailure : kExitOk;
  }
  if (decoded.result == enginehost::DecodedBody::Result::failed) {
    inv.err << "vindleproxy body-decode: failed: " << failureReason(decoded, coding.value_or("")) << "\n";
    return kExitFailure;
  }
  inv.out.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  inv.out.flush();
  return kExitOk;
}

using Clock = std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SS" in the local zone, or with "Z" or "+HH:MM"/"-HH:MM".
std::optional<Clock::time_point> parseLocalTime(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::string rest = text.substr(static_cast<std::size_t>(consumed));
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  if (rest.empty()) {
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return Clock::from_time_t(t);
  }
  long offset = 0;
  if (rest != "Z") {
    int hours = 0, minutes = 0, used = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') ||
        std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hours, &minutes, &used) != 2 || used != 5)
      return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
  }
  return Clock::from_time_t(timegm(&tm) - offset);
}

std::string formatLocalTime(Clock::time_point time) {
  std::time_t t = Clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  long offset = tm.tm_gmtoff;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                (std::labs(offset) % 3600) / 60);
  return std::string(text) + zone;
}

// The next firings of a cron text in the local zone (TZ), after --after.
int cronNext(Invocation& inv) {
  auto parsed = model::CronExpression::parse(inv.positional[0]);
  if (auto* error = std::get_if<model::CronParseError>(&parsed)) {
    inv.err << "vindleproxy cron next: " << error->description() << "\n";
    return kExitUsage;
  }
  Clock::time_point after = Clock::now();
  if (auto text = inv.option("after")) {
    auto at = parseLocalTime(*text);
    if (!at) {
      inv.err << "vindleproxy cron next: --after wants YYYY-MM-DDTHH:MM:SS with an optional Z or +HH:MM\n";
      return kExitUsage;
    }
    after = *at;
  }
  long count = 1;
  if (auto text = inv.option("count")) {
    char* end = nullptr;
    count = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || count < 1 || count > 1000) {
      inv.err << "vindleproxy cron next: --count wants 1 to 1000\n";
      return kExitUsage;
    }
  }
  const auto& expression = std::get<model::CronExpression>(parsed);
  for (long i = 0; i < count; ++i) {
    auto next = expression.nextDate(after);
    if (!next) {
      if (i == 0) {
        inv.err << "vindleproxy cron next: the schedule never fires within five years\n";
        return kExitFailure;
      }
      break;
    }
    inv.out << formatLocalTime(*next) << "\n";
    after = *next;
  }
  return kExitOk;
}

scripting::Json outcomeJSON(const scripting::ScriptOutcome& outcome) {
  scripting::Json j = scripting::toJSON(outcome);
  // Bodies that are text print as text.
  auto textual = [](scripting::Json& object) {
    auto b64 = object.find("body64");
    if (b64 == object.end()) return;
    auto bytes = base64Decode(b64->get<std::string>());
    if (!bytes) return;
    scripting::Json probe = scripting::Json::parse("\"\"");
    try {
      probe = *bytes;
      (void)probe.dump();
    } catch (const std::exception&) {
      return;
    }
    object.erase("body64");
    object["body"] = *bytes;
  };
  textual(j);
  if (j.contains("message")) textual(j["message"]);
  return j;
}

// Runs one script through the sandboxed worker, as the helper would, and
// prints its outcome as JSON. console.log lines go to the error stream.
int scriptRun(Invocation& inv) {
  std::string kindText = inv.option("kind").value_or("http-request");
  auto kind = scripting::kindNamed(kindText);
  if (!kind) {
    inv.err << "vindleproxy script run: --kind is one of http-request, http-response, cron, event, rule, dns\n";
    return kExitUsage;
  }
  std::error_code ec;
  std::string path = std::filesystem::absolute(inv.positional[0], ec).lexically_normal().string();
  scripting::ScriptItemConfig item;
  item.type = *kind;
  item.scriptPath = path;
  item.argument = inv.option("argument").value_or("");
  item.requiresBody = true;
  item.binaryBodyMode = inv.flag("binary");
  item.maxSize = 131072;
  item.engine = "jsc";
  if (auto t = inv.option("timeout")) {
    char* end = nullptr;
    item.timeout = std::strtod(t->c_str(), &end);
    if (end == t->c_str() || *end != '\0') {
      inv.err << "vindleproxy script run: --timeout wants seconds\n";
      return kExitUsage;
    }
  }
  scripting::ScriptMessageData message;
  message.url = inv.option("url").value_or("https://example.com/");
  message.method = inv.option("method").value_or("GET");
  message.status = *kind == scripting::ScriptKind::httpResponse ? 200 : 0;
  if (auto st = inv.option("status")) message.status = std::strtoll(st->c_str(), nullptr, 10);
  message.version = "HTTP/1.1";
  message.id = "00000000-0000-4000-8000-000000000000";
  if (auto headers = inv.option("headers")) {
    auto j = scripting::Json::parse(*headers, nullptr, false);
    if (!j.is_object()) {
      inv.err << "vindleproxy script run: --headers wants a JSON object\n";
      return kExitUsage;
    }
    for (const auto& [name, value] : j.items()) {
      if (value.is_string()) message.headers[name] = value.get<std::string>();
    }
  }
  if (auto file = inv.option("body-file")) {
    auto bytes = readBytes(inv, *file);
    if (!bytes) {
      inv.err << "vindleproxy script run: cannot read " << *file << "\n";
      return kExitFailure;
    }
    message.body = std::move(*bytes);
  }

  scripting::ScriptPersistentStore store(storage::AppGroupStore::shared().defaults());
  net::HttpSubscriptionNetworking network;
  std::mutex errLock;
  scripting::ScriptHostOptions options;
  options.log = [&](std::string_view line, std::string_view) {
    std::lock_guard lock(errLock);
    inv.err << line << "\n";
  };
  options.store = &store;
  options.network = &network;
  options.allowLocalTargets = [] { return scripting::allowLocalTargetsSetting(storage::AppGroupStore::shared()); };
  options.environment = {{"system", "Vazededazevo"}, {"build", VINDLE_VERSION}, {"version", VINDLE_VERSION},
                         {"language", "en"}};
  std::promise<scripting::ScriptOutcome> result;
  auto outcome = result.get_future();
  {
    scripting::ScriptHost host(std::move(options));
    host.run(item, *kind, message, [&](scripting::ScriptOutcome o) { result.set_value(std::move(o)); });
    outcome.wait();
  }
  scripting::ScriptOutcome o = outcome.get();
  inv.out << outcomeJSON(o).dump(2) << "\n";
  return kExitOk;
}

}  // namespace

void addScriptVerbs(CommandLine& commandLine) {
  commandLine.add({"body-decode", "[FILE|-]",
                   "decode an HTTP body by its Content-Encoding value (gzip, x-gzip, br, deflate, deflate-raw)",
                   {{"coding", true, "the Content-Encoding value (absent: not encoded)"},
                    {"json", false, "print the result and size as JSON instead of the bytes"}},
                   0, 1, bodyDecode});
  commandLine.add({"cron next", "EXPR",
                   "print the next firing of a cron schedule in the local time zone",
                   {{"after", true, "search after this local time, YYYY-MM-DDTHH:MM:SS[Z|+HH:MM] (default: now)"},
                    {"count", true, "print this many firings (default 1)"}},
                   1, 1, cronNext});
  commandLine.add({"script run", "FILE",
                   "run a script in the sandboxed worker and print its outcome as JSON",
                   {{"kind", true, "http-request (default), http-response, cron, event, rule or dns"},
                    {"body-file", true, "the message body (\"-\": standard input)"},
                    {"url", true, "the request URL (default https://example.com/)"},
                    {"method", true, "the request method (default GET)"},
                    {"status", true, "the response status (default 200 for responses)"},
                    {"headers", true, "the header fields as a JSON object"},
                    {"argument", true, "$argument"},
                    {"timeout", true, "seconds before the run passes through (default 10)"},
                    {"binary", false, "hand the body to the script as bytes"}},
                   1, 1, scriptRun});
}

}  // namespace vindle::cli
