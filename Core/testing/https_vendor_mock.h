#pragma once

// An HTTPS server on loopback for tests of API clients: Boost.Beast over
// BoringSSL, routes by method and path answered by the test's handlers, every
// request recorded (method, target, headers, body). Certificates come from a
// throw-away CA made with the openssl tool; several mocks can share one CA so
// that one client trusts them all. One connection at a time, one request per
// connection. Answers of status 204 and 304 carry no body whatever the
// handler gave. Beast and Asio stay in the .cc: tests that include this header
// compile none of them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::testing {

// A CA and a leaf for 127.0.0.1 and localhost, removed with the object.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return ok_; }
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  std::filesystem::path leafFile() const { return dir_ / "leaf.pem"; }
  std::filesystem::path keyFile() const { return dir_ / "leaf.key"; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  std::optional<std::string> query() const;
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct MockReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsVendorMock {
 public:
  using Handler = std::function<MockReply(const RecordedRequest&)>;

  explicit HttpsVendorMock(const TestCertificates& certificates);
  ~HttpsVendorMock();
  HttpsVendorMock(const HttpsVendorMock&) = delete;
  HttpsVendorMock& operator=(const HttpsVendorMock&) = delete;

  // Before or after start(). A route matches the method and the path without
  // the query; an unrouted request gets 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  void reply(const std::string& method, const std::string& path, int status, std::string body);
  // Answers every request no route matches (without one they get 404).
  void fallback(Handler handler);

  bool start();
  void stop();

  int port() const;
  std::string url(const std::string& path = "") const { return urlAs("127.0.0.1", path); }
  std::string urlAs(const std::string& host, const std::string& path = "") const {
    return "https://" + host + ":" + std::to_string(port()) + path;
  }

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace vindle::testing
