#pragma once

// Every kind of a failed request or download with the English words the
// desktop program and the command line both give it, and what a script's
// HTTP request hands back: one table for the tests of each, which also fail
// when a code or a cause has no row here.

#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/subscription_networking.h"

namespace vindle::testing {

struct TransportFailureCase {
  const char* name;
  net::FetchError error;
  const char* words;
  // What a script receives, where it differs from `words`.
  const char* scriptWords = nullptr;
};

inline std::vector<TransportFailureCase> transportFailureCases() {
  using C = net::HttpErrorCode;
  using Cause = net::HttpErrorCause;
  using F = net::FetchErrorCode;
  using FCause = net::FetchErrorCause;
  auto http = [](C code, std::string system = {}, Cause cause = Cause::none, std::string host = {},
                 std::string method = {}) {
    return net::FetchError{F::transport,
                           net::HttpError{code, std::move(system), cause, std::move(host), std::move(method)}};
  };
  auto fetch = [](F code, FCause cause = FCause::none, std::string method = {}) {
    return net::FetchError{code, std::nullopt, cause, std::move(method)};
  };
  return {
      {"a method the client does not send", http(C::invalidURL, {}, Cause::unsupportedMethod, {}, "PATCH"),
       "Only GET, HEAD, POST, PUT and DELETE are supported."},
      {"a body on a GET", http(C::invalidURL, {}, Cause::bodyNotCarried, {}, "GET"), "A GET request carries no body."},
      {"not an http(s) URL", http(C::invalidURL, {}, Cause::notHttpURL), "unsupported URL"},
      {"a base address that is not https", http(C::invalidURL, {}, Cause::notHttpsBase), "not an https base address"},
      {"a name that does not resolve", http(C::cannotResolve, "Name or service not known"),
       "Name or service not known"},
      {"a name that does not resolve, no words", http(C::cannotResolve), "The name could not be resolved.",
       "The request failed."},
      {"a refused connection", http(C::cannotConnect, "Connection refused"), "Connection refused"},
      {"a refused connection, no words", http(C::cannotConnect), "The connection could not be made.",
       "The request failed."},
      {"a socket that cannot be marked", http(C::cannotConnect, "Operation not permitted", Cause::socketNotMarked),
       "cannot mark the socket: Operation not permitted"},
      {"a certificate that does not verify", http(C::tlsFailed, "certificate verify failed"),
       "certificate verify failed"},
      {"a handshake that failed, no words", http(C::tlsFailed), "The secure connection failed.", "The request failed."},
      {"trusted certificates that cannot be read",
       http(C::tlsFailed, "No such file or directory", Cause::trustNotLoaded),
       "cannot load trusted certificates: No such file or directory"},
      {"no pinned key", http(C::tlsFailed, {}, Cause::noPinnedKey, "pinned.example"),
       "No certificate of pinned.example holds a pinned key."},
      {"the deadline passed", http(C::timedOut), "The request timed out."},
      {"cancelled", http(C::cancelled), "The request was cancelled."},
      {"a body over the cap", http(C::badResponse, {}, Cause::tooLarge), "The response is too large."},
      {"not HTTP", http(C::badResponse, "bad version"), "bad version"},
      {"not HTTP, no words", http(C::badResponse), "The response is not HTTP.", "The request failed."},
      {"a body file that cannot be made", http(C::badResponse, "File exists", Cause::bodyFileNotMade),
       "cannot create the body file: File exists"},
      {"a response cut short", http(C::connectionLost, {}, Cause::endedEarly), "The response ended early."},
      {"a reset", http(C::connectionLost, "Connection reset by peer"), "Connection reset by peer"},
      {"a reset, no words", http(C::connectionLost), "The connection was lost.", "The request failed."},
      {"an address not allowed", http(C::addressRefused, {}, Cause::none, "intranet.example"),
       "The address of intranet.example is not allowed."},
      // The data goes in as it is: a "%1" in a name stays as written.
      {"a name with a %", http(C::addressRefused, {}, Cause::none, "%1.example"),
       "The address of %1.example is not allowed."},
      {"a header with a line break", fetch(F::invalidURL, FCause::headerLineBreak),
       "A request header holds a line break."},
      {"not a URL to download", fetch(F::invalidURL, FCause::notHttpURL), "not a valid URL"},
      {"a method not downloaded", fetch(F::invalidURL, FCause::unsupportedMethod, "PATCH"), "unsupported method"},
      {"a body on a HEAD", fetch(F::invalidURL, FCause::bodyNotCarried, "HEAD"), "A HEAD request carries no body."},
      {"a redirect to another scheme", fetch(F::redirectRefused, FCause::notHttpTarget),
       "The server redirected to an address that is not http(s)."},
      {"a redirect down to http", fetch(F::redirectRefused, FCause::toPlainHttp),
       "The server redirected from https to http."},
      {"a redirect to another site", fetch(F::redirectRefused, FCause::toAnotherSite),
       "The server redirected to another site."},
      {"too many redirects", fetch(F::tooManyRedirects), "Too many redirects."},
      {"a decoded body over the cap", fetch(F::tooLarge), "The response is too large."},
      {"an encoding that cannot be undone", fetch(F::badEncoding),
       "The response's content encoding could not be decoded."},
  };
}

// The codes and causes no row of the table holds, by name: empty when every
// one has its words.
inline std::vector<std::string> transportFailuresWithoutRow(const std::vector<TransportFailureCase>& cases) {
  std::vector<std::string> missing;
  auto has = [&](auto matches) {
    for (const auto& c : cases)
      if (matches(c.error)) return true;
    return false;
  };
  for (int i = 0; net::httpErrorCodeName(static_cast<net::HttpErrorCode>(i)) != "unknown"; ++i) {
    auto code = static_cast<net::HttpErrorCode>(i);
    if (!has([&](const net::FetchError& e) { return e.http && e.http->code == code; }))
      missing.emplace_back(net::httpErrorCodeName(code));
  }
  for (int i = 0; !net::httpErrorCauseName(static_cast<net::HttpErrorCause>(i)).empty(); ++i) {
    auto cause = static_cast<net::HttpErrorCause>(i);
    if (!has([&](const net::FetchError& e) { return e.http && e.http->cause == cause; }))
      missing.emplace_back(net::httpErrorCauseName(cause));
  }
  for (int i = 0; !net::fetchErrorCodeName(static_cast<net::FetchErrorCode>(i)).empty(); ++i) {
    auto code = static_cast<net::FetchErrorCode>(i);
    if (!has([&](const net::FetchError& e) { return e.code == code; }))
      missing.emplace_back(net::fetchErrorCodeName(code));
  }
  for (int i = 0; !net::fetchErrorCauseName(static_cast<net::FetchErrorCause>(i)).empty(); ++i) {
    auto cause = static_cast<net::FetchErrorCause>(i);
    if (!has([&](const net::FetchError& e) { return e.code != net::FetchErrorCode::transport && e.cause == cause; }))
      missing.emplace_back(std::string("fetch ") + std::string(net::fetchErrorCauseName(cause)));
  }
  return missing;
}

}  // namespace vindle::testing
