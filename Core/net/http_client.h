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

// The message of a badResponse error raised by a body over maxBodyBytes.
inline constexpr std::string_view kResponseTooLargeMessage = "The response is too large.";

struct HttpError {
  HttpErrorCode code;
  std::string message;  // the system's description, for logs and users
};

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
