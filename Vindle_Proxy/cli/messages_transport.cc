// The command line's words for a download or request that failed: the HTTP
// client's kinds and the download layer's above them.

#include "cli/messages.h"

namespace vindle::cli {

namespace {

std::string systemOr(const net::HttpError& error, const char* otherwise) {
  return error.systemText.empty() ? std::string(otherwise) : error.systemText;
}

}  // namespace

std::string message(const net::HttpError& error) {
  using C = net::HttpErrorCode;
  using Cause = net::HttpErrorCause;
  switch (error.code) {
    case C::invalidURL:
      if (error.cause == Cause::unsupportedMethod) return "Only GET, HEAD, POST, PUT and DELETE are supported.";
      if (error.cause == Cause::bodyNotCarried) return "A " + error.method + " request carries no body.";
      if (error.cause == Cause::notHttpsBase) return "not an https base address";
      return "unsupported URL";
    case C::cannotResolve: return systemOr(error, "The name could not be resolved.");
    case C::cannotConnect:
      if (error.cause == Cause::socketNotMarked) return "cannot mark the socket: " + error.systemText;
      return systemOr(error, "The connection could not be made.");
    case C::tlsFailed:
      if (error.cause == Cause::trustNotLoaded) return "cannot load trusted certificates: " + error.systemText;
      if (error.cause == Cause::noPinnedKey) return "No certificate of " + error.host + " holds a pinned key.";
      return systemOr(error, "The secure connection failed.");
    case C::timedOut: return "The request timed out.";
    case C::cancelled: return "The request was cancelled.";
    case C::badResponse:
      if (error.cause == Cause::tooLarge) return "The response is too large.";
      if (error.cause == Cause::bodyFileNotMade) return "cannot create the body file: " + error.systemText;
      return systemOr(error, "The response is not HTTP.");
    case C::connectionLost:
      if (error.cause == Cause::endedEarly) return "The response ended early.";
      return systemOr(error, "The connection was lost.");
    case C::addressRefused: return "The address of " + error.host + " is not allowed.";
  }
  return error.systemText;
}

std::string message(const net::FetchError& error) {
  using C = net::FetchErrorCode;
  using Cause = net::FetchErrorCause;
  switch (error.code) {
    case C::invalidURL:
      if (error.cause == Cause::headerLineBreak) return "A request header holds a line break.";
      if (error.cause == Cause::unsupportedMethod) return "unsupported method";
      if (error.cause == Cause::bodyNotCarried) return "A " + error.method + " request carries no body.";
      return "not a valid URL";
    case C::redirectRefused:
      if (error.cause == Cause::toPlainHttp) return "The server redirected from https to http.";
      if (error.cause == Cause::toAnotherSite) return "The server redirected to another site.";
      return "The server redirected to an address that is not http(s).";
    case C::tooManyRedirects: return "Too many redirects.";
    case C::tooLarge: return "The response is too large.";
    case C::badEncoding: return "The response's content encoding could not be decoded.";
    case C::transport: break;
  }
  if (error.http) return message(*error.http);
  return "The connection was lost.";
}

std::string transportMessage(std::string_view stored) {
  if (auto error = net::FetchError::fromStored(stored)) return message(*error);
  return std::string(stored);
}

std::string withTransportMessages(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    auto at = net::storedFailureIn(line);
    out += at == std::string_view::npos ? std::string(line)
                                        : std::string(line.substr(0, at)) + transportMessage(line.substr(at));
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace vindle::cli
