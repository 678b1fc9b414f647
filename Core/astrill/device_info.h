#pragma once

// The description of this device that every provisioning request carries.
// The platform, OS name and version texts are settings whose defaults are the
// values the service expects of this client.

#include <optional>
#include <string>

namespace vindle {
class SettingsStore;
}

namespace vindle::astrill {

struct DeviceInfo {
  std::string appPlatform = "iOS";
  std::string appBrand;
  std::string appVersion = "2.3.8.0";
  std::string apiURL;
  bool isWiFi = true;
  bool vpnConnected = false;
  std::string computerName;
  std::string deviceModel;
  std::string osName = "macOS";
  std::string osVersion;
  std::string locale = "en";
  std::string did;  // upper case
  std::string hid;
  std::optional<std::string> instanceID;

  bool operator==(const DeviceInfo&) const = default;
};

inline constexpr const char* kDefaultAppVersion = "2.3.8.0";

// True when an interface whose name starts with utun, ipsec, ppp, tun, tap or
// wg (or is this program's own TUN device) is up and running with an IPv4
// address.
bool isVPNInterfaceUp();
// "major.minor", with ".patch" when the patch number is not 0.
std::string operatingSystemVersionText(int major, int minor, int patch);
// VERSION_ID of os-release, made into the form above; the kernel release's
// numbers when there is none.
std::string operatingSystemVersion();
std::string hardwareModel();
// "IOS" and the upper-case hex MD5 of user name, a random number below
// 2147473648 and the current Unix seconds: made once and kept.
std::string makeHardwareID(const std::string& username);

}  // namespace vindle::astrill
