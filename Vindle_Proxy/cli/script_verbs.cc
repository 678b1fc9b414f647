#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <vector>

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
// unchanged when the coding names none. A body that does not decode (not
// valid data of its coding, a coding not known, over the cap) is bad input:
// "failed" with its reason and exit 2.
int bodyDecode(Invocation& inv) {
  std::string path = inv.positional.empty() ? "-" : inv.positional[0];
  auto body = readBytes(inv, path);
  if (!body) {
    inv.err << "vindleproxy body-decode: cannot read " << path << "\n";
    return kExitUsage;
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
    return decoded.result == enginehost::DecodedBody::Result::failed ? kExitUsage : kExitOk;
  }
  if (decoded.result == enginehost::DecodedBody::Result::failed) {
    inv.err << "vindleproxy body-decode: failed: " << failureReason(decoded, coding.value_or("")) << "\n";
    return kExitUsage;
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

// The schedule with month names (JAN..DEC) and weekday names (SUN..SAT),
// in any case, written as the numbers a script's schedule takes; other
// words are left for the parser to refuse.
std::string cronNamesAsNumbers(const std::string& text, bool& named) {
  named = false;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::string_view kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  std::vector<std::string_view> fields = ascii::splitAtAnyOmittingEmpty(text, ascii::kWhitespace);
  if (fields.size() != 5 && fields.size() != 6) return text;  // the parser says why
  const std::size_t monthField = fields.size() - 2;
  std::string out;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string field(fields[f]);
    if (f >= monthField) {
      std::string rewritten;
      for (std::size_t i = 0; i < field.size();) {
        std::size_t end = i;
        while (end < field.size() && std::isalpha(static_cast<unsigned char>(field[end]))) ++end;
        if (end == i) {
          rewritten += field[i++];
          continue;
        }
        std::string word = ascii::toLower(std::string_view(field).substr(i, end - i));
        std::string number;
        if (f == monthField) {
          for (std::size_t m = 0; m < std::size(kMonths); ++m)
            if (word == kMonths[m]) number = std::to_string(m + 1);
        } else {
          for (std::size_t d = 0; d < std::size(kWeekdays); ++d)
            if (word == kWeekdays[d]) number = std::to_string(d);
        }
        named = named || !number.empty();
        rewritten += number.empty() ? field.substr(i, end - i) : number;
        i = end;
      }
      field = rewritten;
    }
    out += (out.empty() ? "" : " ") + field;
  }
  return out;
}

// Why a schedule does not parse, in this program's words.
std::string cronErrorText(const model::CronParseError& error) {
  using Kind = model::CronParseError::Kind;
  switch (error.kind) {
    case Kind::notAnInteger:
      return "'" + error.text +
             "' is not a number, a range (1-5) or '*' (months and weekdays may also be named: JAN-DEC, SUN-SAT)";
    case Kind::badPeriod:
      return "`" + error.text + "` is not a period: the step after '/' is a whole number of 1 or more";
    case Kind::outOfRange:
      return std::to_string(error.value) +
             " is outside its field (seconds and minutes 0-59, hours 0-23, days 1-31, months 1-12, weekdays 0-6)";
    case Kind::fieldCount:
      return "a schedule has five fields (minute hour day month weekday), or six with seconds first";
    case Kind::emptyItem:
      return "two commas with nothing between them";
    case Kind::multipleSlashes:
      break;
  }
  return "more than one '/' in one field";
}

// The next firings of a cron text in the local zone (TZ), after --after.
int cronNext(Invocation& inv) {
  bool named = false;
  const std::string numeric = cronNamesAsNumbers(inv.positional[0], named);
  auto parsed = model::CronExpression::parse(numeric);
  if (auto* error = std::get_if<model::CronParseError>(&parsed)) {
    inv.err << "vindleproxy cron next: " << cronErrorText(*error) << "\n";
    return kExitUsage;
  }
  if (named)
    inv.err << "vindleproxy cron next: a script's schedule takes numbers: '" << numeric << "'\n";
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

  storage::AppGroupStore& settings = inv.services.settings();
  scripting::ScriptPersistentStore store(settings.defaults());
  net::HttpSubscriptionNetworking network;
  std::mutex errLock;
  scripting::ScriptHostOptions options;
  options.log = [&](std::string_view line, std::string_view) {
    std::lock_guard lock(errLock);
    inv.err << line << "\n";
  };
  options.store = &store;
  options.network = &network;
  options.allowLocalTargets = [&settings] { return scripting::allowLocalTargetsSetting(settings); };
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
