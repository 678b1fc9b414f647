// The name of a Wi-Fi network from the octets an access point announces:
// anyone in radio range chooses them.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "model/policy_group.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view octets(reinterpret_cast<const char*>(data), size);
  auto name = vindle::wifiNameFromSSID(octets);
  if (size == 0) vc::fuzz::check(std::get_if<vindle::SSIDError>(&name) != nullptr);
  if (size > vindle::kMaxSSIDOctets) vc::fuzz::check(std::get_if<vindle::SSIDError>(&name) != nullptr);
  auto* text = std::get_if<std::string>(&name);
  if (!text) return 0;
  // One printable line of valid UTF-8, whatever came in.
  vc::fuzz::check(vindle::isValidUTF8(*text));
  for (size_t at = 0; at < text->size(); ++at) {
    auto byte = static_cast<unsigned char>((*text)[at]);
    vc::fuzz::check(byte >= 0x20 && byte != 0x7f);
    if (byte == 0xc2 && at + 1 < text->size()) vc::fuzz::check(static_cast<unsigned char>((*text)[at + 1]) >= 0xa0);
  }
  // A name that needed nothing shown differently comes back as announced,
  // and a shown name, read again, stays as it is.
  bool plain = vindle::isValidUTF8(octets);
  for (size_t at = 0; plain && at < size; ++at) {
    plain = data[at] >= 0x20 && data[at] != 0x7f && !(data[at] == 0xc2 && at + 1 < size && data[at + 1] < 0xa0);
  }
  if (plain) vc::fuzz::check(*text == octets);
  if (text->size() <= vindle::kMaxSSIDOctets) vc::fuzz::check(vindle::wifiNameFromSSID(*text) == name);
  return 0;
}
