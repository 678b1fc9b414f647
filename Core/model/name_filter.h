#pragma once

// The name filters of proxy groups and providers: an ICU regular expression
// that a server's name passes when it contains a match, each search held to a
// step budget so that a pathological pattern cannot stall an import.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vindle {

class NameFilter {
 public:
  // With `leading`, "(?i)" markers at the front are removed and make the
  // search case-insensitive; with `none` they stay part of the pattern.
  enum class CaseMarkers { none, leading };

  // `timeLimit` is in ICU's time-limit units (steps of the matcher's
  // heartbeat, about 1 ms each). A pattern that does not compile gives an
  // unusable filter.
  NameFilter(std::string_view pattern, std::int32_t timeLimit, CaseMarkers markers);
  NameFilter(NameFilter&&) noexcept;
  NameFilter& operator=(NameFilter&&) noexcept;
  ~NameFilter();

  bool usable() const;
  // Whether `name` contains a match; nothing when the search ran out of time.
  // Only for a usable filter.
  std::optional<bool> search(std::string_view name);

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace vindle
