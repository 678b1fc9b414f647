#include "storage/http_log_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "storage/defaults_suite.h"
#include "storage/settings_store.h"
#include "storage/sqlite_store.h"
#include "support/text.h"

namespace vindle::storage {
namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";

bool isTokenName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// "a=1&b=&c" -> "a=••••&b=&c": names stay, values go.
std::string redactedQuery(std::string_view query) {
  std::string out;
  bool first = true;
  for (std::string_view pair : ascii::split(query, '&')) {
    if (!first) out += '&';
    first = false;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.append(pair);
    } else {
      out.append(pair.substr(0, eq + 1));
      if (eq + 1 < pair.size()) out.append(kMask);
    }
  }
  return out;
}

// A request target or URL: userinfo and fragment dropped, query values
// replaced.
std::string redactedTarget(std::string_view url) {
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  std::string out;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::size_t authority = scheme + 3;
    std::size_t end = url.find_first_of("/?", authority);
    if (end == std::string_view::npos) end = url.size();
    std::size_t at = url.rfind('@', end - 1);
    out.append(url.substr(0, authority));
    if (at != std::string_view::npos && at >= authority && end > authority) {
      url = url.substr(at + 1);
    } else {
      url = url.substr(authority);
    }
  }
  auto question = url.find('?');
  if (question == std::string_view::npos) return out.append(url);
  out.append(url.substr(0, question + 1));
  out.append(redactedQuery(url.substr(question + 1)));
  return out;
}

}  // namespace

std::string maskedValue(std::size_t length) {
  return std::string(kMask) + " (" + std::to_string(length) + " bytes)";
}

bool isCredentialHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kParts = {"auth",   "token",  "key",     "session",
                                                             "secret", "cookie", "passw"};
  return std::any_of(kParts.begin(), kParts.end(), [&](std::string_view part) { return ascii::containsIgnoringCase(name, part); });
}

std::string redactedQueryURL(std::string_view url) { return redactedTarget(url); }

std::string redactedHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    std::string_view content = line.substr(0, end), ending = line.substr(end);
    std::size_t colon = content.find(':');
    if (colon != std::string_view::npos && isTokenName(content.substr(0, colon))) {
      std::size_t v = colon + 1;
      while (v < content.size() && (content[v] == ' ' || content[v] == '\t')) ++v;
      std::string_view value = content.substr(v);
      // Masked once already (by the engine) stays as it is.
      if (isCredentialHeader(content.substr(0, colon)) && !value.starts_with(kMask)) {
        out.append(content.substr(0, v)).append(maskedValue(value.size()));
      } else {
        out.append(content);
      }
    } else {
      // A start line: "GET /path?query HTTP/1.1" (or a status line).
      std::size_t first = content.find(' ');
      std::size_t second = first == std::string_view::npos ? first : content.find(' ', first + 1);
      if (first != std::string_view::npos && second != std::string_view::npos) {
        out.append(content.substr(0, first + 1));
        out.append(redactedTarget(content.substr(first + 1, second - first - 1)));
        out.append(content.substr(second));
      } else {
        out.append(content);
      }
    }
    out.append(ending);
  }
  return out;
}

HTTPRequestLog applyPolicy(HTTPRequestLog record, const HTTPLogPolicy& policy) {
  if (!policy.revealCredentials) {
    record.url = redactedTarget(record.url);
    record.requestHeaders = redactedHeaderText(record.requestHeaders);
    record.responseHeaders = redactedHeaderText(record.responseHeaders);
  }
  for (auto* body : {&record.requestBody, &record.responseBody}) {
    if (!policy.keepBodies) {
      body->reset();
    } else if (*body && (*body)->size() > policy.maxBodyBytes) {
      (*body)->resize(policy.maxBodyBytes);
    }
  }
  return record;
}

HTTPLogPolicy httpLogPolicyFromSettings(const AppGroupStore& settings) {
  HTTPLogPolicy policy;
  policy.revealCredentials = settings.httpCaptureCredentials();
  if (const DefaultsSuite* suite = settings.defaults()) {
    auto bodies = suite->object(std::string(kHTTPCaptureBodiesKey));
    const bool* keep = bodies ? bodies->get<bool>() : nullptr;
    policy.keepBodies = keep && *keep;
  }
  return policy;
}

}  // namespace vindle::storage
