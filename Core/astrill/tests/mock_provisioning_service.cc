#include "mock_provisioning_service.h"

#include <utility>

namespace vindle::astrill::testing {

MockProvisioningService::MockProvisioningService(Handler handler) { mock_.fallback(std::move(handler)); }

bool MockProvisioningService::start(std::string* why) {
  if (!certificates_.ok()) {
    *why = "openssl could not make the test certificates";
    return false;
  }
  if (!mock_.start()) {
    *why = "listener";
    return false;
  }
  return true;
}

}  // namespace vindle::astrill::testing
