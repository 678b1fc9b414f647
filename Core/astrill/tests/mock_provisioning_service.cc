#include "mock_provisioning_service.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace vindle::astrill::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

MockProvisioningService::MockProvisioningService(Handler handler) : handler_(std::move(handler)) {}

MockProvisioningService::~MockProvisioningService() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool MockProvisioningService::start(std::string* why) {
  char pattern[] = "/tmp/vindle-astrill-mock-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp";
    return false;
  }
  dir_ = pattern;
  std::string d = dir_.string();
  {
    FILE* ext = std::fopen((d + "/leaf.ext").c_str(), "w");
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\n", ext);
    std::fclose(ext);
  }
  std::string script =
      "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=vindle-astrill-test-ca >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout leaf.key "
      "-out leaf.csr -subj /CN=localhost >/dev/null 2>&1 && openssl x509 -req -in leaf.csr -CA ca.pem "
      "-CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext >/dev/null 2>&1";
  if (std::system(script.c_str()) != 0) {
    *why = "openssl could not make the test certificates";
    return false;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    *why = "listener";
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
  return true;
}

std::string MockProvisioningService::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<MockRequest> MockProvisioningService::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void MockProvisioningService::serve() {
  asio::ssl::context context(asio::ssl::context::tls_server);
  context.use_certificate_chain_file((dir_ / "leaf.pem").string());
  context.use_private_key_file((dir_ / "leaf.key").string(), asio::ssl::context::pem);
  asio::io_context io;
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    beast::error_code ec;
    asio::ip::tcp::socket socket(io);
    socket.assign(asio::ip::tcp::v4(), fd, ec);
    beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), context);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) continue;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(16u << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) continue;
    const auto& req = parser.get();
    MockRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    for (const auto& field : req) recorded.headers.emplace_back(field.name_string(), field.value());
    recorded.body = req.body();
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
    }
    MockResponse answer = handler_(recorded);
    http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    if (answer.status != 204 && answer.status != 304) res.body() = std::move(answer.body);
    res.prepare_payload();
    res.keep_alive(false);
    http::write(stream, res, ec);
    stream.shutdown(ec);
  }
}

}  // namespace vindle::astrill::testing
