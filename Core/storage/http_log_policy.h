#pragma once

// What the request log of interception keeps of an exchange. The log sits in
// the shared directory, read by the application and written by the helper;
// it keeps no credential the person did not ask for and stays bounded:
// - every header whose name holds auth, token, key, session, secret,
//   cookie or password has its value masked (its length kept), unless the
//   person asked to capture credentials;
// - query values in the URL and in a request line are replaced, userinfo
//   and fragments dropped;
// - bodies are kept only when the person asked, cut to a size;
// - on each insert, rows older than the age limit (counted back from the
//   new row) and the oldest rows past the total size go.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vindle::storage {

struct HTTPRequestLog;
class AppGroupStore;

// The settings key of the person's choice to keep bodies (off when absent).
inline constexpr std::string_view kHTTPCaptureBodiesKey = "http_capture_bodies";

struct HTTPLogPolicy {
  bool revealCredentials = false;
  bool keepBodies = false;
  std::size_t maxBodyBytes = 64u << 10;
  std::chrono::seconds maxAge{std::chrono::hours(24 * 7)};
  std::int64_t maxTotalBytes = 32ll << 20;
};

// The mask that replaces a secret value: its length stays visible.
std::string maskedValue(std::size_t length);
// Whether a header of this name carries credentials.
bool isCredentialHeader(std::string_view name);
// "https://u:p@h/p?a=1&b#f" -> "https://h/p?a=••••&b".
std::string redactedQueryURL(std::string_view url);
// Header text ("Name: value" lines, CRLF or LF, maybe a start line first)
// with credential values masked and query values in a start line replaced.
std::string redactedHeaderText(std::string_view text);
// The record as the policy keeps it.
HTTPRequestLog applyPolicy(HTTPRequestLog record, const HTTPLogPolicy& policy);
// The policy of the person's choices: credentials as captured
// (http_capture_credentials), bodies kept (http_capture_bodies).
HTTPLogPolicy httpLogPolicyFromSettings(const AppGroupStore& settings);

}  // namespace vindle::storage
