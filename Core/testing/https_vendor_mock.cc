#include "testing/https_vendor_mock.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "support/text.h"

namespace vindle::testing {

TestCertificates::TestCertificates() {
  char pattern[] = "/tmp/vindle-mock-ca-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  std::ofstream(dir_ / "leaf.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  std::string d = dir_.string();
  std::string script =
      "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
      "-out ca.pem -days 2 -subj /CN=vindle-mock-ca >/dev/null 2>&1 && openssl req -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost >/dev/null 2>&1 && "
      "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile "
      "leaf.ext >/dev/null 2>&1";
  ok_ = std::system(script.c_str()) == 0;
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::optional<std::string> RecordedRequest::query() const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  return target.substr(q + 1);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii::equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

// The listener, its thread and the routes: everything that needs Asio.
class HttpsVendorMock::Server {
 public:
  explicit Server(const TestCertificates& certificates) : certificates_(certificates) {}
  ~Server() { stop(); }

  void route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
  }
  void fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
  }

  bool start() {
    namespace ssl = boost::asio::ssl;
    if (!certificates_.ok()) return false;
    boost::system::error_code ec;
    context_.use_certificate_chain_file(certificates_.leafFile().string(), ec);
    if (!ec) context_.use_private_key_file(certificates_.keyFile().string(), ssl::context::pem, ec);
    if (ec) return false;
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(16, ec);
    if (ec) return false;
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    // Wake the blocking accept with one connection of our own.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
    thread_.join();
  }

  int port() const { return port_; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) continue;
      timeval timeout{5, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), context_);
      stream.handshake(boost::asio::ssl::stream_base::server, ec);
      if (ec) continue;
      boost::beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      http::read(stream, buffer, parser, ec);
      if (ec) continue;
      const auto& request = parser.get();
      RecordedRequest recorded;
      recorded.method = std::string(request.method_string());
      recorded.target = std::string(request.target());
      for (const auto& field : request) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      recorded.body = request.body();
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        auto it = routes_.find({recorded.method, recorded.path()});
        handler = it != routes_.end() ? it->second : fallback_;
      }
      MockReply answer = handler ? handler(recorded) : MockReply{404, "", {}};
      http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.set(http::field::connection, "close");
      if (answer.status != 204 && answer.status != 304) response.body() = std::move(answer.body);
      response.prepare_payload();
      http::write(stream, response, ec);
      stream.shutdown(ec);
    }
  }

  const TestCertificates& certificates_;
  boost::asio::io_context io_;
  boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
};

HttpsVendorMock::HttpsVendorMock(const TestCertificates& certificates)
    : server_(std::make_unique<Server>(certificates)) {}
HttpsVendorMock::~HttpsVendorMock() = default;

void HttpsVendorMock::route(const std::string& method, const std::string& path, Handler handler) {
  server_->route(method, path, std::move(handler));
}
void HttpsVendorMock::reply(const std::string& method, const std::string& path, int status, std::string body) {
  route(method, path, [status, body = std::move(body)](const RecordedRequest&) { return MockReply{status, body, {}}; });
}
void HttpsVendorMock::fallback(Handler handler) { server_->fallback(std::move(handler)); }
bool HttpsVendorMock::start() { return server_->start(); }
void HttpsVendorMock::stop() { server_->stop(); }
int HttpsVendorMock::port() const { return server_->port(); }
std::vector<RecordedRequest> HttpsVendorMock::requests() const { return server_->requests(); }
void HttpsVendorMock::clearRequests() { server_->clearRequests(); }

}  // namespace vindle::testing
