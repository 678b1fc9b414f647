#include "scripting/script_fetch_words.h"

#include <array>
#include <string_view>

namespace vindle::scripting {

namespace {

// The script API's words for each kind; "%" stands for the kind's data (the
// method, the host or the system's own description). A kind without a row
// of its own hands the system's description on, as the API always did.
struct HttpWords {
  net::HttpErrorCode code;
  net::HttpErrorCause cause;
  std::string_view words;
};
using C = net::HttpErrorCode;
using Cause = net::HttpErrorCause;
constexpr std::array<HttpWords, 12> kHttpWords{{
    {C::invalidURL, Cause::unsupportedMethod, "Only GET, HEAD, POST, PUT and DELETE are supported."},
    {C::invalidURL, Cause::bodyNotCarried, "A % request carries no body."},
    {C::invalidURL, Cause::notHttpURL, "unsupported URL"},
    {C::invalidURL, Cause::notHttpsBase, "not an https base address"},
    {C::cannotConnect, Cause::socketNotMarked, "cannot mark the socket: %"},
    {C::tlsFailed, Cause::trustNotLoaded, "cannot load trusted certificates: %"},
    {C::tlsFailed, Cause::noPinnedKey, "No certificate of % holds a pinned key."},
    {C::timedOut, Cause::none, "The request timed out."},
    {C::cancelled, Cause::none, "The request was cancelled."},
    {C::badResponse, Cause::tooLarge, "The response is too large."},
    {C::badResponse, Cause::bodyFileNotMade, "cannot create the body file: %"},
    {C::connectionLost, Cause::endedEarly, "The response ended early."},
}};

struct FetchWords {
  net::FetchErrorCode code;
  net::FetchErrorCause cause;
  std::string_view words;
};
using F = net::FetchErrorCode;
using FCause = net::FetchErrorCause;
constexpr std::array<FetchWords, 10> kFetchWords{{
    {F::invalidURL, FCause::headerLineBreak, "A request header holds a line break."},
    {F::invalidURL, FCause::notHttpURL, "not a valid URL"},
    {F::invalidURL, FCause::unsupportedMethod, "unsupported method"},
    {F::invalidURL, FCause::bodyNotCarried, "A % request carries no body."},
    {F::redirectRefused, FCause::notHttpTarget, "The server redirected to an address that is not http(s)."},
    {F::redirectRefused, FCause::toPlainHttp, "The server redirected from https to http."},
    {F::redirectRefused, FCause::toAnotherSite, "The server redirected to another site."},
    {F::tooManyRedirects, FCause::none, "Too many redirects."},
    {F::tooLarge, FCause::none, "The response is too large."},
    {F::badEncoding, FCause::none, "The response's content encoding could not be decoded."},
}};

std::string filled(std::string_view words, const std::string& data) {
  auto at = words.find('%');
  if (at == std::string_view::npos) return std::string(words);
  return std::string(words.substr(0, at)) + data + std::string(words.substr(at + 1));
}

std::string httpText(const net::HttpError& error) {
  if (error.code == C::addressRefused) return filled("The address of % is not allowed.", error.host);
  for (const auto& row : kHttpWords) {
    if (row.code != error.code || row.cause != error.cause) continue;
    const std::string& data = error.cause == Cause::bodyNotCarried ? error.method
                              : error.cause == Cause::noPinnedKey  ? error.host
                                                                   : error.systemText;
    return filled(row.words, data);
  }
  return error.systemText.empty() ? std::string("The request failed.") : error.systemText;
}

}  // namespace

std::string scriptFetchErrorText(const net::FetchError& error) {
  if (error.code == F::transport) return error.http ? httpText(*error.http) : std::string("The request failed.");
  for (const auto& row : kFetchWords)
    if (row.code == error.code && row.cause == error.cause) return filled(row.words, error.method);
  return "The request failed.";
}

}  // namespace vindle::scripting
