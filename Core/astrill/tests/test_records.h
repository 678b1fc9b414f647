#pragma once

// Records the provisioning tests start from: a device as the sign-in sends
// it, and a signed-in reply with one RSA key.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "astrill/device_info.h"
#include "astrill/login_reply.h"

namespace vindle::astrill::testing {

inline DeviceInfo testDevice(std::string apiURL) {
  DeviceInfo d;
  d.appBrand = "Brand01";
  d.apiURL = std::move(apiURL);
  d.computerName = "box";
  d.did = "DID";
  d.hid = "IOSHID";
  return d;
}

inline LoginReply signedInReply(std::vector<ProvisioningServer> servers, std::int64_t rsaKeyID) {
  LoginReply r;
  r.sessionID = "S";
  r.userID = "u1";
  r.rsaKeys = {{rsaKeyID, "KEY"}};
  r.servers = std::move(servers);
  return r;
}

}  // namespace vindle::astrill::testing
