#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vindle::storage {

// A store of named byte items, as the provider account sessions keep their
// sign-in records ("airvpn-credentials", "ivpn-credentials",
// "mullvad-credentials", "astrill-credentials"). A change is true when the
// store holds its result and false when it could not be written (the store
// keeps what it held).
class MullvadCredentialStoring {
 public:
  virtual ~MullvadCredentialStoring() = default;
  virtual bool store(std::string_view bytes, std::string_view name) = 0;
  virtual std::optional<std::string> read(std::string_view name) = 0;
  virtual bool remove(std::string_view name) = 0;
};

}  // namespace vindle::storage
