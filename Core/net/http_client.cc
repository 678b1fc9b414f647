#include "http_client.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <limits>
#include <type_traits>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "support/json.h"
#include "support/text.h"
#include "support/url.h"
#include "trust_bundle/trust_bundle.h"

namespace vindle::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string_view httpErrorCodeName(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::invalidURL: return "invalidURL";
    case HttpErrorCode::cannotResolve: return "cannotResolve";
    case HttpErrorCode::cannotConnect: return "cannotConnect";
    case HttpErrorCode::tlsFailed: return "tlsFailed";
    case HttpErrorCode::timedOut: return "timedOut";
    case HttpErrorCode::cancelled: return "cancelled";
    case HttpErrorCode::badResponse: return "badResponse";
    case HttpErrorCode::connectionLost: return "connectionLost";
    case HttpErrorCode::addressRefused: return "addressRefused";
  }
  return "unknown";
}

std::string_view httpErrorCauseName(HttpErrorCause cause) {
  // No default: a cause added without its name does not build.
  switch (cause) {
    case HttpErrorCause::none: return "none";
    case HttpErrorCause::unsupportedMethod: return "unsupportedMethod";
    case HttpErrorCause::bodyNotCarried: return "bodyNotCarried";
    case HttpErrorCause::notHttpURL: return "notHttpURL";
    case HttpErrorCause::notHttpsBase: return "notHttpsBase";
    case HttpErrorCause::socketNotMarked: return "socketNotMarked";
    case HttpErrorCause::trustNotLoaded: return "trustNotLoaded";
    case HttpErrorCause::noPinnedKey: return "noPinnedKey";
    case HttpErrorCause::tooLarge: return "tooLarge";
    case HttpErrorCause::bodyFileNotMade: return "bodyFileNotMade";
    case HttpErrorCause::endedEarly: return "endedEarly";
  }
  return {};
}

namespace {

constexpr std::string_view kHttpStoredPrefix = "error-kind:http:";

template <class Enum, class Name>
std::optional<Enum> httpEnumNamed(std::string_view name, Name nameOf) {
  for (int i = 0;; ++i) {
    std::string_view known = nameOf(static_cast<Enum>(i));
    if (known.empty() || known == "unknown") return std::nullopt;
    if (known == name) return static_cast<Enum>(i);
  }
}

}  // namespace

std::string HttpError::stored() const {
  Json out = Json::object();
  out["code"] = std::string(httpErrorCodeName(code));
  if (cause != HttpErrorCause::none) out["cause"] = std::string(httpErrorCauseName(cause));
  if (!host.empty()) out["host"] = host;
  if (!method.empty()) out["method"] = method;
  if (!systemText.empty()) out["system"] = systemText;
  return std::string(kHttpStoredPrefix) + writeJSON(out);
}

std::optional<HttpError> HttpError::fromStored(std::string_view text) {
  if (!text.starts_with(kHttpStoredPrefix)) return std::nullopt;
  std::optional<Json> json = parseJSON(text.substr(kHttpStoredPrefix.size()));
  if (!json || !json->is_object()) return std::nullopt;
  auto codeName = stringMember(*json, "code");
  if (!codeName) return std::nullopt;
  auto code = httpEnumNamed<HttpErrorCode>(*codeName, httpErrorCodeName);
  auto cause = httpEnumNamed<HttpErrorCause>(stringMember(*json, "cause").value_or("none"), httpErrorCauseName);
  if (!code || !cause) return std::nullopt;
  HttpError error;
  error.code = *code;
  error.cause = *cause;
  error.host = stringMember(*json, "host").value_or("");
  error.method = stringMember(*json, "method").value_or("");
  error.systemText = stringMember(*json, "system").value_or("");
  return error;
}

std::string HttpError::logLine() const {
  // The system's own description first, as the log always read, then the kind.
  std::string kind(httpErrorCodeName(code));
  if (cause != HttpErrorCause::none) kind += " " + std::string(httpErrorCauseName(cause));
  if (!method.empty()) kind += " " + method;
  if (!host.empty()) kind += " " + host;
  return systemText.empty() ? kind : systemText + " (" + kind + ")";
}

namespace {

constexpr std::string_view kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string pathAndQuery;
  std::string hostHeader;
  bool hostIsIP = false;
};

std::optional<Target> targetOf(const std::string& text) {
  auto url = parseURL(text);
  if (!url || !url->hasAuthority || url->percentEncodedHost.empty()) return std::nullopt;
  std::string scheme = ascii::toLower(url->scheme);
  Target target;
  if (scheme == "https") {
    target.tls = true;
  } else if (scheme != "http") {
    return std::nullopt;
  }
  target.host = url->host();
  if (target.host.empty()) return std::nullopt;
  std::int64_t port = url->port.value_or(target.tls ? 443 : 80);
  if (port <= 0 || port > 65535) return std::nullopt;
  target.port = std::to_string(port);
  target.hostIsIP = url->hostIsIPv6Literal || isIPv4Literal(target.host);
  target.pathAndQuery = url->percentEncodedPath.empty() ? "/" : url->percentEncodedPath;
  if (url->percentEncodedQuery) target.pathAndQuery += "?" + *url->percentEncodedQuery;
  target.hostHeader = url->hostIsIPv6Literal ? "[" + target.host + "]" : target.host;
  if (url->port) target.hostHeader += ":" + target.port;
  return target;
}

// Drives the asynchronous steps of one exchange and enforces the deadline
// and the cancel flag by closing the socket under a pending operation.
class Exchange {
 public:
  Exchange(const HttpClientOptions& options, Clock::time_point deadline)
      : options_(options), deadline_(deadline), socket_(io_) {}

  tcp::socket& socket() { return socket_; }
  asio::io_context& io() { return io_; }
  bool timedOut() const { return timedOut_; }
  bool cancelled() const { return cancelled_; }

  // Starts an operation with a completion that records its error, then runs
  // the loop until it completes.
  template <class Start>
  boost::system::error_code await(Start start) {
    bool done = false;
    boost::system::error_code result;
    start([&](boost::system::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    while (!done) {
      if (!aborted_) {
        if (expired()) {
          boost::system::error_code ignored;
          socket_.close(ignored);
        }
      }
      // A cancel flag is only ever read, so it is looked at every 50 ms;
      // without one, the loop sleeps until something completes or the
      // deadline passes (an idle program waiting on a slow name lookup
      // otherwise woke twenty times a second).
      if (options_.cancel || aborted_)
        io_.run_one_for(std::chrono::milliseconds(50));
      else
        io_.run_one_until(deadline_);
      if (io_.stopped()) io_.restart();
    }
    return result;
  }

  // Whether the request was cancelled or is past its deadline (recorded).
  bool expired() {
    if (aborted_) return true;
    if (options_.cancel && options_.cancel->load()) {
      cancelled_ = aborted_ = true;
    } else if (Clock::now() >= deadline_) {
      timedOut_ = aborted_ = true;
    }
    return aborted_;
  }

 private:
  const HttpClientOptions& options_;
  Clock::time_point deadline_;
  asio::io_context io_;
  tcp::socket socket_;
  bool timedOut_ = false;
  bool cancelled_ = false;
  bool aborted_ = false;
};

// A name lookup the request can walk away from. getaddrinfo cannot be
// interrupted (with an unreachable name server it blocks for the resolver's
// whole timeout and retries, tens of seconds), so it runs on a lookup thread
// and a request cancelled or past its deadline returns at once, leaving the
// lookup to finish there; so does a program quitting.
struct NameLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::string error;  // empty when the name was found
  std::vector<tcp::endpoint> endpoints;
};

// The lookup threads: made as lookups need them (at most eight; more wait
// their turn) and kept for the life of the program, idle ones waiting for
// the next lookup. They are never joined or ended: one may be inside a
// lookup nobody waits for any more, and a thread ending while the program
// exits races the sanitizers' exit-time checks.
class LookupThreads {
 public:
  static LookupThreads& shared() {
    static std::once_flag made;
    std::call_once(made, [] {
      current_ = new LookupThreads;  // never destroyed, see above
      // A child made by fork has none of the parent's threads: it starts
      // with threads of its own (the parent's set stays reachable).
      ::pthread_atfork(nullptr, nullptr, [] {
        forked_ = current_;
        current_ = new LookupThreads;
      });
    });
    return *current_;
  }

  void post(std::function<void()> lookup) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(lookup));
    if (queue_.size() > idle_ && count_ < kMaxThreads) {
      ++count_;
      std::thread([this] { run(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  static constexpr std::size_t kMaxThreads = 8;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      auto lookup = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      lookup();
      lock.lock();
    }
  }

  static inline LookupThreads* current_ = nullptr;
  static inline LookupThreads* forked_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t count_ = 0;
  std::size_t idle_ = 0;
};

std::shared_ptr<NameLookup> startLookup(const std::string& host, const std::string& port) {
  auto lookup = std::make_shared<NameLookup>();
  LookupThreads::shared().post([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::string error = status == 0 ? "" : status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    std::vector<tcp::endpoint> endpoints;
    for (addrinfo* entry = list; status == 0 && entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
      endpoint.resize(entry->ai_addrlen);
      endpoints.push_back(endpoint);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    std::lock_guard lock(lookup->mutex);
    lookup->error = std::move(error);
    lookup->endpoints = std::move(endpoints);
    lookup->done = true;
    lookup->finished.notify_all();
  });
  return lookup;
}

HttpResult failure(HttpErrorCode code, std::string systemText = {}, HttpErrorCause cause = HttpErrorCause::none) {
  return {std::nullopt, HttpError{code, std::move(systemText), cause}};
}

HttpResult failure(HttpErrorCode code, HttpErrorCause cause) { return failure(code, {}, cause); }

HttpResult tooLarge() { return failure(HttpErrorCode::badResponse, HttpErrorCause::tooLarge); }

HttpResult failureOf(HttpErrorCode code, HttpErrorCause cause, std::string host, std::string method = {}) {
  return {std::nullopt, HttpError{code, {}, cause, std::move(host), std::move(method)}};
}

// The one reader of responses: the parser's settings and what its outcome
// means, for the network and for parseHttpResponse alike.
using ResponseParser = http::response_parser<http::string_body>;
using FileResponseParser = http::response_parser<http::file_body>;

template <class Parser>
void configure(Parser& parser, bool head, size_t maxBodyBytes) {
  parser.body_limit(maxBodyBytes);
  if (head) parser.skip(true);
}

template <class Parser>
HttpResult resultOf(Parser& parser, const boost::system::error_code& ec, size_t maxBodyBytes) {
  if (ec && !(ec == http::error::end_of_stream && parser.is_done())) {
    if (ec == http::error::body_limit) return tooLarge();
    if (ec.category() == beast::http::make_error_code(http::error::bad_version).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return failure(HttpErrorCode::badResponse, ec.message());
    }
    return failure(HttpErrorCode::connectionLost, ec.message());
  }
  if (!parser.is_done()) return failure(HttpErrorCode::connectionLost, HttpErrorCause::endedEarly);
  HttpResponse response;
  auto& answer = parser.get();
  // The parser's own limit is skipped when a whole response arrives in one
  // read (the reading algorithm parses eagerly): checked here as well.
  if constexpr (std::is_same_v<Parser, FileResponseParser>) {
    boost::system::error_code sizeError;
    std::uint64_t written = answer.body().file().size(sizeError);
    answer.body().close();
    if (sizeError || written > maxBodyBytes) return tooLarge();
  } else {
    if (answer.body().size() > maxBodyBytes) return tooLarge();
  }
  response.status = static_cast<int>(answer.result_int());
  for (const auto& field : answer) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if constexpr (std::is_same_v<Parser, ResponseParser>) response.body = std::move(answer.body());
  return {std::move(response), std::nullopt};
}

bool supportedMethod(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE";
}

bool carriesBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "DELETE"; }

template <class Stream>
HttpResult exchangeHTTP(Exchange& exchange, Stream& stream, const HttpRequest& request, const Target& target,
                        const HttpClientOptions& options) {
  auto aborted = [&]() -> std::optional<HttpResult> {
    if (exchange.cancelled()) return failure(HttpErrorCode::cancelled);
    if (exchange.timedOut()) return failure(HttpErrorCode::timedOut);
    return std::nullopt;
  };
  bool head = request.method == "HEAD";
  http::request<http::string_body> message{http::string_to_verb(request.method), target.pathAndQuery, 11};
  message.set(http::field::host, target.hostHeader);
  message.set(http::field::connection, "close");
  bool hasAgent = false;
  for (const auto& [name, value] : request.headers) {
    message.set(name, value);
    if (beast::iequals(name, "User-Agent")) hasAgent = true;
  }
  if (!hasAgent) message.set(http::field::user_agent, "VindleProxy");
  if (carriesBody(request.method)) {
    message.body() = request.body;
    message.prepare_payload();  // Content-Length, also 0 for an empty body
  }
  if (auto ec = exchange.await([&](auto handler) { http::async_write(stream, message, handler); })) {
    if (auto a = aborted()) return *a;
    return failure(HttpErrorCode::connectionLost, ec.message());
  }
  beast::flat_buffer buffer;
  auto readInto = [&](auto& parser) {
    configure(parser, head, options.maxBodyBytes);
    // The header first: a declared length over the cap ends the exchange
    // before any of the body is read (the parser alone kept reading here).
    auto ec = exchange.await([&](auto handler) { http::async_read_header(stream, buffer, parser, handler); });
    if (!ec && !head && parser.content_length() && *parser.content_length() > options.maxBodyBytes) {
      return tooLarge();
    }
    constexpr bool inMemory = std::is_same_v<std::decay_t<decltype(parser.get().body())>, std::string>;
    if (!ec && !parser.is_done() && inMemory && options.onBodyProgress && !head) {
      std::optional<std::chrono::steady_clock::time_point> firstByteAt;
      while (!ec && !parser.is_done()) {
        ec = exchange.await([&](auto handler) { http::async_read_some(stream, buffer, parser, handler); });
        size_t bytes = 0;
        if constexpr (inMemory) bytes = parser.get().body().size();
        if (bytes > 0 && !firstByteAt) firstByteAt = std::chrono::steady_clock::now();
        if (firstByteAt) options.onBodyProgress(bytes, *firstByteAt);
      }
    } else if (!ec && !parser.is_done()) {
      ec = exchange.await([&](auto handler) { http::async_read(stream, buffer, parser, handler); });
    }
    if (ec && !(ec == http::error::end_of_stream && parser.is_done())) {
      if (auto a = aborted()) return *a;
    }
    return resultOf(parser, ec, options.maxBodyBytes);
  };
  if (options.firstBodyBytes) {
    const size_t cap = *options.firstBodyBytes;
    ResponseParser parser;
    // No limit from the parser (boost::none misbehaves in this Boost): reading
    // stops at the cap below.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head) parser.skip(true);
    boost::system::error_code ec;
    while (!parser.is_done() && parser.get().body().size() < cap) {
      ec = exchange.await([&](auto handler) { http::async_read_some(stream, buffer, parser, handler); });
      if (ec) break;
    }
    if (!parser.is_header_done() || (ec && !(ec == http::error::end_of_stream && parser.is_done()))) {
      if (auto a = aborted()) return *a;
      return resultOf(parser, ec, cap);
    }
    HttpResponse response;
    auto& answer = parser.get();
    response.status = static_cast<int>(answer.result_int());
    for (const auto& field : answer) {
      response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(answer.body());
    if (response.body.size() > cap) response.body.resize(cap);
    return HttpResult{std::move(response), std::nullopt};
  }
  if (options.bodyFile) {
    FileResponseParser parser;
    boost::system::error_code opened;
    parser.get().body().open(options.bodyFile->c_str(), beast::file_mode::write_new, opened);
    if (opened) return failure(HttpErrorCode::badResponse, opened.message(), HttpErrorCause::bodyFileNotMade);
    return readInto(parser);
  }
  ResponseParser parser;
  return readInto(parser);
}

}  // namespace

HttpResult parseHttpResponse(const std::vector<std::string_view>& chunks, bool head, size_t maxBodyBytes) {
  ResponseParser parser;
  configure(parser, head, maxBodyBytes);
  parser.eager(true);
  std::string pending;
  boost::system::error_code ec;
  for (std::string_view chunk : chunks) {
    pending.append(chunk);
    while (!ec && !pending.empty() && !parser.is_done()) {
      size_t used = parser.put(asio::buffer(pending.data(), pending.size()), ec);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (used == 0 && !ec) break;
      pending.erase(0, used);
    }
    if (ec || parser.is_done()) break;
  }
  // The peer closed: the end of the input.
  if (!ec && !parser.is_done()) {
    if (parser.got_some()) {
      parser.put_eof(ec);
    } else {
      ec = http::error::end_of_stream;
    }
  }
  if (ec == http::error::need_more) ec = http::error::partial_message;
  return resultOf(parser, ec, maxBodyBytes);
}

HttpResult httpFetch(const HttpRequest& request, const HttpClientOptions& options) {
  if (!supportedMethod(request.method)) {
    return failureOf(HttpErrorCode::invalidURL, HttpErrorCause::unsupportedMethod, {}, request.method);
  }
  if (!carriesBody(request.method) && !request.body.empty()) {
    return failureOf(HttpErrorCode::invalidURL, HttpErrorCause::bodyNotCarried, {}, request.method);
  }
  auto target = targetOf(request.url);
  if (!target) return failure(HttpErrorCode::invalidURL, HttpErrorCause::notHttpURL);
  Exchange exchange(options, Clock::now() + request.timeout);
  auto aborted = [&]() -> std::optional<HttpResult> {
    if (exchange.cancelled()) return failure(HttpErrorCode::cancelled);
    if (exchange.timedOut()) return failure(HttpErrorCode::timedOut);
    return std::nullopt;
  };

  std::vector<tcp::endpoint> endpoints;
  {
    auto lookup = startLookup(target->host, target->port);
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
      if (exchange.expired()) return *aborted();
      lookup->finished.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!lookup->error.empty()) return failure(HttpErrorCode::cannotResolve, lookup->error);
    endpoints = std::move(lookup->endpoints);
  }

  boost::system::error_code lastError = asio::error::host_not_found;
  bool connected = false;
  bool admitted = false;
  for (const auto& endpoint : endpoints) {
    if (options.admitAddress) {
      if (!options.admitAddress(endpoint.data(), static_cast<socklen_t>(endpoint.size()))) continue;
    }
    admitted = true;
    auto& socket = exchange.socket();
    boost::system::error_code ec;
    socket.close(ec);
    socket.open(endpoint.protocol(), ec);
    if (ec) {
      lastError = ec;
      continue;
    }
    if (options.socketMark) {
      std::uint32_t mark = *options.socketMark;
      if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        return failure(HttpErrorCode::cannotConnect, std::strerror(errno), HttpErrorCause::socketNotMarked);
      }
    }
    lastError = exchange.await([&](auto handler) { socket.async_connect(endpoint, handler); });
    if (!lastError) {
      connected = true;
      break;
    }
    if (exchange.cancelled() || exchange.timedOut()) break;
  }
  if (!connected) {
    if (auto a = aborted()) return *a;
    if (!admitted) return failureOf(HttpErrorCode::addressRefused, HttpErrorCause::none, target->host);
    return failure(HttpErrorCode::cannotConnect, lastError.message());
  }

  if (!target->tls) return exchangeHTTP(exchange, exchange.socket(), request, *target, options);

  asio::ssl::context context(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (options.caFile) {
    context.load_verify_file(options.caFile->string(), ec);
  } else if (auto store = vc::trust::bundle_store(std::string(kSystemCABundle))) {
    SSL_CTX_set_cert_store(context.native_handle(), store.release());
  } else {
    context.set_default_verify_paths(ec);
  }
  if (ec) return failure(HttpErrorCode::tlsFailed, ec.message(), HttpErrorCause::trustNotLoaded);
  context.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket&> stream(exchange.socket(), context);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (target->hostIsIP) {
    X509_VERIFY_PARAM_set1_ip_asc(param, target->host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, target->host.c_str());
    X509_VERIFY_PARAM_set1_host(param, target->host.data(), target->host.size());
  }
  // The keys of the verified chain by depth, for the caller's pins.
  std::vector<std::string> chainKeys;
  if (options.acceptChain) {
    stream.set_verify_callback([&chainKeys](bool preverified, asio::ssl::verify_context& verify) {
      if (!preverified) return false;
      X509_STORE_CTX* store = verify.native_handle();
      const int depth = X509_STORE_CTX_get_error_depth(store);
      X509* certificate = X509_STORE_CTX_get_current_cert(store);
      if (depth < 0 || depth > 16 || certificate == nullptr) return false;
      uint8_t* der = nullptr;
      const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
      if (static_cast<size_t>(depth) >= chainKeys.size()) chainKeys.resize(depth + 1);
      if (length > 0) chainKeys[depth].assign(reinterpret_cast<const char*>(der), length);
      OPENSSL_free(der);
      return true;
    });
  }
  if (auto handshake = exchange.await([&](auto handler) {
        stream.async_handshake(asio::ssl::stream_base::client, handler);
      })) {
    if (auto a = aborted()) return *a;
    return failure(HttpErrorCode::tlsFailed, handshake.message());
  }
  if (options.acceptChain && !options.acceptChain(chainKeys)) {
    return failureOf(HttpErrorCode::tlsFailed, HttpErrorCause::noPinnedKey, target->host);
  }
  return exchangeHTTP(exchange, stream, request, *target, options);
}

}  // namespace vindle::net
