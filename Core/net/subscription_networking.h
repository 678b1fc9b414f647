#pragma once

// The one download interface of the remote documents this system reads
// (subscriptions, proxy and rule providers, GeoSite lists, free-node feeds,
// rule lists): a request in, the final response out. The standard
// implementation runs `httpFetch` hop by hop:
//
// - http and https only; redirects (301, 302, 303, 307, 308) are followed up
//   to 10 hops, only to http(s) and never from https down to http; the final
//   response is the one judged. On a hop to another origin (scheme, host or
//   port) every caller header except User-Agent and Accept-Encoding is
//   dropped (Authorization, Cookie and provider headers never leave the
//   origin they were meant for).
// - gzip and deflate content encodings are undone through the bounded decoder
//   of the engine host; the body cap counts decoded bytes and the raw body is
//   streamed under the same cap, so a response over it is cut off early.
// - an optional response cache: a request that asks for revalidation sends
//   the cached ETag and Last-Modified back, and a 304 answer carries the cached
//   body beside its own headers.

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

#include "net/http_client.h"

namespace vindle::net {

inline constexpr std::size_t kDefaultDocumentCap = 32u << 20;
inline constexpr int kMaxRedirects = 10;

enum class FetchErrorCode {
  invalidURL,        // not an http(s) URL with a host, or a header with CR/LF
  redirectRefused,   // a hop to another scheme, or from https to http
  tooManyRedirects,  // more than kMaxRedirects hops
  tooLarge,          // the (decoded) body passed the cap
  badEncoding,       // a content encoding that could not be undone
  transport,         // the HTTP client failed (see `http`)
};

// Which of a code's causes failed, where one code has several.
enum class FetchErrorCause {
  none,
  headerLineBreak,    // invalidURL: a header name or value holds CR or LF
  notHttpURL,         // invalidURL: not an http(s) URL with a host
  unsupportedMethod,  // invalidURL: not GET, HEAD, POST, PUT or DELETE
  bodyNotCarried,     // invalidURL: a GET or HEAD with a body (`method`)
  notHttpTarget,      // redirectRefused: to something that is not http(s)
  toPlainHttp,        // redirectRefused: from https down to http
  toAnotherSite,      // redirectRefused: away from the first origin, which the request kept to
};

// A failed download: a kind with its data, worded by the desktop program and
// the command line.
struct FetchError {
  FetchErrorCode code = FetchErrorCode::transport;
  // With `transport`: the HTTP client's failure.
  std::optional<HttpError> http;
  FetchErrorCause cause = FetchErrorCause::none;
  std::string method;  // bodyNotCarried

  bool operator==(const FetchError&) const = default;

  bool timedOut() const {
    return code == FetchErrorCode::transport && http && http->code == HttpErrorCode::timedOut;
  }
  std::optional<HttpErrorCode> httpCode() const { return http ? std::optional(http->code) : std::nullopt; }

  // The form kept where the failure is stored or passed on as text (a
  // provider's lastError, a list's last error): the HTTP client's stored
  // form for a transport failure, else "error-kind:fetch:" and a compact JSON
  // object. fromStored reads either back, and nothing else: a text that is
  // neither (what an older build kept) stays the text it is.
  std::string stored() const;
  static std::optional<FetchError> fromStored(std::string_view text);
  // A short line for logs, never shown as the reason.
  std::string logLine() const;
};

// Where a line that ends in a failure's stored form ("<address>: " and the
// form) has it, or npos.
std::size_t storedFailureIn(std::string_view line);

std::string_view fetchErrorCodeName(FetchErrorCode code);
std::string_view fetchErrorCauseName(FetchErrorCause cause);

enum class RedirectPolicy {
  follow,      // any http(s) hop within the limits above
  none,        // a redirect is the final response, returned as it came
  sameOrigin,  // hops stay on the first scheme, host and port; another is refused
};

struct FetchRequest {
  // GET, HEAD, POST, PUT or DELETE. A 303, or a 301/302 answering a POST,
  // continues as a GET without the body (and without Content-Type); 307 and
  // 308 repeat the method and body.
  std::string method = "GET";
  std::string body;
  RedirectPolicy redirects = RedirectPolicy::follow;
  std::string url;
  // Sent as given, in order. Names and values must not hold CR or LF.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{60000};  // over all hops together
  std::size_t maxBodyBytes = kDefaultDocumentCap;
  // Consult the response cache: send its validators and, on a 304, hand back
  // its body. A 200 answer with a validator is stored for the next time.
  // GET requests only.
  bool revalidate = false;
  // Applied to the resolved addresses of every hop, redirects included (see
  // HttpClientOptions::admitAddress).
  std::function<bool(const sockaddr*, socklen_t)> admitAddress;
  // Applied to the host of every hop that is a name (address literals are
  // left to admitAddress), before it is resolved; a hop it refuses fails
  // with addressRefused. For a path that resolves the name again elsewhere
  // (a tunnel that answers names with stand-in addresses).
  std::function<bool(const std::string&)> admitName;
};

struct FetchResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;                                          // decoded
  std::string finalURL;
  int redirects = 0;
  // With a 304: the body the cache kept for this request (may be empty).
  std::optional<std::string> cachedBody;

  // The first header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FetchResult {
  std::optional<FetchResponse> response;
  std::optional<FetchError> error;  // set exactly when response is not
};

class SubscriptionNetworking {
 public:
  virtual ~SubscriptionNetworking() = default;
  // Blocking; safe to call from several threads at once. Never throws.
  virtual FetchResult data(const FetchRequest& request) = 0;
};

// Responses kept for revalidation: one file per SHA-256 of method and URL
// (hex, ".cache"), mode 0600, in a folder of mode 0700. A file holds one JSON
// line (url, etag, lastModified) and then the body bytes.
class ResponseCache {
 public:
  explicit ResponseCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

  struct Entry {
    std::string url;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::string body;
  };
  std::optional<Entry> load(std::string_view method, const std::string& url) const;
  // Failures to write are not reported: the next fetch is then unconditional.
  void store(std::string_view method, const Entry& entry) const { store(method, entry, entry.body); }
  // The same with the body given apart (`entry.body` is not read).
  void store(std::string_view method, const Entry& entry, std::string_view body) const;
  std::filesystem::path fileFor(std::string_view method, const std::string& url) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

struct HttpNetworkingOptions {
  std::optional<std::filesystem::path> caFile;  // trust this PEM bundle instead of the system's
  std::optional<std::uint32_t> socketMark;
  std::optional<std::filesystem::path> cacheDirectory;  // no response cache without it
  // Raised by the owner to end every request in flight early (a program
  // that exits does not wait for its background downloads to time out).
  std::shared_ptr<std::atomic<bool>> cancel;
};

class HttpSubscriptionNetworking final : public SubscriptionNetworking {
 public:
  explicit HttpSubscriptionNetworking(HttpNetworkingOptions options = {});
  FetchResult data(const FetchRequest& request) override;

  // Runs one hop; tests replace it to script answers without a server.
  using Transport = HttpResult (*)(const HttpRequest&, const HttpClientOptions&);
  void setTransportForTesting(Transport transport) { transport_ = transport; }

 private:
  HttpNetworkingOptions options_;
  std::optional<ResponseCache> cache_;
  Transport transport_ = &httpFetch;
};

// The scheme, host and port of an absolute http(s) URL ("https://h:443"),
// nullopt for anything else. Two URLs share an origin when these are equal.
std::optional<std::string> originOf(const std::string& url);
// `location` resolved against `base` (absolute, scheme-relative, absolute
// path or relative path); nullopt when nothing usable results.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location);
// The URL's scheme, host and port alone (a path may hold a token too), for
// logs and stored errors.
std::string redactedURL(const std::string& url);
// The same with the path, for the person's own listing of public lists (rule
// lists), where lists of one host must stay apart; never for logs.
std::string redactedURLWithPath(const std::string& url);

}  // namespace vindle::net
