#pragma once

// A small blocking HTTP/1.1 client for one-off requests: health probes,
// connectivity checks and list downloads. http and https (TLS through
// BoringSSL, verified against the system's CA store), one request per
// connection, a deadline over the whole exchange.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::net {

enum class HttpErrorCode {
  invalidURL,        // not an absolute http(s) URL with a host
  cannotResolve,     // the name did not resolve
  cannotConnect,     // no address accepted the connection
  tlsFailed,         // handshake or certificate verification failed
  timedOut,          // the deadline passed
  cancelled,         // the caller's cancel flag was raised
  badResponse,       // not HTTP, or a body over the size limit
  connectionLost,    // the peer closed or reset mid-exchange
  addressRefused,    // every address of the name was refused by admitAddress
};

std::string_view httpErrorCodeName(HttpErrorCode code);

// Which of a code's causes failed, where one code has several.
enum class HttpErrorCause {
  none,
  unsupportedMethod,  // invalidURL: not GET, HEAD, POST, PUT or DELETE
  bodyNotCarried,     // invalidURL: a GET or HEAD with a body (`method`)
  notHttpURL,         // invalidURL: not an absolute http(s) URL with a host
  notHttpsBase,       // invalidURL: a base address that must be https is not
  socketNotMarked,    // cannotConnect: SO_MARK was refused
  trustNotLoaded,     // tlsFailed: the trusted certificates could not be read
  noPinnedKey,        // tlsFailed: verified, and no key of the chain is pinned (`host`)
  tooLarge,           // badResponse: the body passed maxBodyBytes
  bodyFileNotMade,    // badResponse: the body file could not be created
  endedEarly,         // connectionLost: the peer closed before the response was whole
};

// A failed request: a kind with its data. The desktop program and the
// command line word it; Core never does.
struct HttpError {
  HttpErrorCode code = HttpErrorCode::badResponse;
  // The system's or the parser's own description ("Connection refused"):
  // data kept with the kind, for logs and for the words of kinds that have
  // nothing better to say.
  std::string systemText;
  HttpErrorCause cause = HttpErrorCause::none;
  std::string host;    // addressRefused and noPinnedKey: the name asked for
  std::string method;  // bodyNotCarried

  bool operator==(const HttpError&) const = default;

  // The form kept where a failure is stored or passed on as text (a
  // provider's lastError, a list's error): "error-kind:http:" and a compact
  // JSON object. fromStored reads it back, and nothing else.
  std::string stored() const;
  static std::optional<HttpError> fromStored(std::string_view text);
  // A short line for logs: the system's description, then the code, its
  // cause and its data ("Connection refused (cannotConnect)"); never shown
  // as the reason.
  std::string logLine() const;
};

// Each cause's stored name ("tooLarge"); empty for a value that is no cause.
std::string_view httpErrorCauseName(HttpErrorCause cause);

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with POST, PUT and DELETE (with its Content-Length, also when
  // empty); GET and HEAD carry none.
  std::string body;
  std::chrono::milliseconds timeout{10000};
};

struct HttpClientOptions {
  // A PEM bundle to trust instead of the system store (tests, private CAs).
  std::optional<std::filesystem::path> caFile;
  // SO_MARK for the socket, so the request leaves outside the tunnel
  // (needs CAP_NET_ADMIN).
  std::optional<std::uint32_t> socketMark;
  size_t maxBodyBytes = 1 << 20;
  // When set, the body is streamed into this new file (created with O_EXCL,
  // never an existing one) instead of being kept; the limit above still
  // holds while reading. The caller removes the file on failure.
  std::optional<std::filesystem::path> bodyFile;
  // When set, reading stops once this many body bytes have arrived and the
  // response is returned with its body cut there (pages looked at in part);
  // maxBodyBytes is then not applied.
  std::optional<size_t> firstBodyBytes;
  // Raised by another thread to give up early.
  std::shared_ptr<std::atomic<bool>> cancel;
  // When set, only resolved addresses it admits are connected to (see
  // address_policy.h); the request fails with addressRefused when it admits
  // none.
  std::function<bool(const sockaddr*, socklen_t)> admitAddress;
  // Called as body bytes arrive (kept in memory, under maxBodyBytes): the
  // bytes so far and when the first of them arrived (throughput tests).
  std::function<void(size_t bytesSoFar, std::chrono::steady_clock::time_point firstByteAt)> onBodyProgress;
  // https only: after the usual verification passed, the DER
  // SubjectPublicKeyInfo of each certificate of the verified chain, leaf
  // first; false fails the request with tlsFailed (public-key pinning).
  std::function<bool(const std::vector<std::string>& chainKeys)> acceptChain;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResult {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;  // set exactly when response is not
};

// Runs one request on the calling thread; never throws.
HttpResult httpFetch(const HttpRequest& request, const HttpClientOptions& options = {});

// What httpFetch makes of a response that arrives as `chunks` and then ends
// (the peer closes): the same reader, limits and outcomes, without a socket.
// Fuzzing and tests.
HttpResult parseHttpResponse(const std::vector<std::string_view>& chunks, bool head = false,
                             size_t maxBodyBytes = 1 << 20);

}  // namespace vindle::net
