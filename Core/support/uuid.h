#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vindle {

// A 128-bit identifier. Text form is the canonical 8-4-4-4-12 layout; stored
// forms use upper case everywhere except where a caller asks for lower case.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4) UUID.
  static Uuid random();
  // Parses the canonical form in either letter case; anything else is nullopt.
  static std::optional<Uuid> parse(std::string_view text);

  std::string string() const;           // upper case
  std::string lowercaseString() const;  // lower case
  const Bytes& bytes() const { return bytes_; }
  bool isNil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace vindle

template <>
struct std::hash<vindle::Uuid> {
  size_t operator()(const vindle::Uuid& id) const noexcept {
    size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
