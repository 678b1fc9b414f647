#include "astrill/device_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <random>

#include "astrill/sealed_payload.h"
#include "support/hex.h"

namespace vindle::astrill {

bool isVPNInterfaceUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  static constexpr std::string_view kPrefixes[] = {"utun", "ipsec", "ppp", "tun", "tap", "wg"};
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_RUNNING) == 0) continue;
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    std::string_view name(a->ifa_name);
    for (auto prefix : kPrefixes) {
      if (name.starts_with(prefix)) {
        found = true;
        break;
      }
    }
  }
  freeifaddrs(list);
  return found;
}

std::string operatingSystemVersionText(int major, int minor, int patch) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (patch != 0) text += "." + std::to_string(patch);
  return text;
}

namespace {

std::string versionFromNumbers(std::string_view text) {
  int numbers[3] = {0, 0, 0};
  int index = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      numbers[index] = numbers[index] * 10 + (c - '0');
      any = true;
      if (numbers[index] > 1000000) return {};
    } else if (c == '.' && index < 2) {
      ++index;
    } else {
      break;
    }
  }
  if (!any) return {};
  return operatingSystemVersionText(numbers[0], numbers[1], numbers[2]);
}

}  // namespace

std::string operatingSystemVersion() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (auto text = versionFromNumbers(value); !text.empty()) return text;
  }
  utsname u{};
  if (uname(&u) == 0) {
    if (auto text = versionFromNumbers(u.release); !text.empty()) return text;
  }
  return "0.0";
}

std::string hardwareModel() {
  std::ifstream in("/sys/class/dmi/id/product_name");
  std::string model;
  if (std::getline(in, model) && !model.empty()) return model;
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.machine;
}

std::string makeHardwareID(const std::string& username) {
  std::random_device device;
  std::uniform_int_distribution<std::int64_t> pick(0, 2147473647);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::string seed = username + std::to_string(pick(device)) + std::to_string(seconds);
  return "IOS" + hexEncode(md5(seed), HexCase::upper);
}

}  // namespace vindle::astrill
