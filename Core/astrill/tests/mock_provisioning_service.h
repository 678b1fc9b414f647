#pragma once

// The provisioning service for tests: the shared HTTPS mock on loopback (a
// throw-away CA made with the openssl tool), one handler for every request.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/https_vendor_mock.h"

namespace vindle::astrill::testing {

using MockResponse = ::vindle::testing::MockReply;
using MockRequest = ::vindle::testing::RecordedRequest;

class MockProvisioningService {
 public:
  using Handler = std::function<MockResponse(const MockRequest&)>;

  explicit MockProvisioningService(Handler handler);

  // False (with `why`) when the certificates or the listener could not be made.
  bool start(std::string* why);
  std::string url(const std::string& path = "/api") const { return mock_.url(path); }
  std::filesystem::path caFile() const { return certificates_.caFile(); }
  std::vector<MockRequest> requests() const { return mock_.requests(); }

 private:
  ::vindle::testing::TestCertificates certificates_;
  ::vindle::testing::HttpsVendorMock mock_{certificates_};
};

}  // namespace vindle::astrill::testing
