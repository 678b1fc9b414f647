#pragma once

// The provisioning service for tests: https on loopback (Beast over the
// project's TLS library, a throw-away CA made with the openssl tool), one
// handler call per request.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vindle::astrill::testing {

struct MockResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct MockRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class MockProvisioningService {
 public:
  using Handler = std::function<MockResponse(const MockRequest&)>;

  explicit MockProvisioningService(Handler handler);
  ~MockProvisioningService();
  // False (with `why`) when the certificates or the listener could not be made.
  bool start(std::string* why);

  std::string url(const std::string& path = "/api") const;
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  std::vector<MockRequest> requests();

 private:
  void serve();

  Handler handler_;
  std::filesystem::path dir_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<MockRequest> requests_;
  std::thread thread_;
};

}  // namespace vindle::astrill::testing
