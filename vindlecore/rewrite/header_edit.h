// The header edits of a rewrite, on whatever holds a message's header lines:
// the interception server's parsed list, the engine's message bytes edited in
// place. Names compare ignoring ASCII case; an added line goes last.
#pragma once

#include <stddef.h>

#include <string_view>

namespace vc::rewrite {

// A message's header lines in order, as its holder keeps them.
class HeaderLines {
 public:
  virtual ~HeaderLines() = default;
  virtual size_t size() const = 0;
  virtual std::string_view name(size_t i) const = 0;
  virtual std::string_view value(size_t i) const = 0;
  // False when the holder has no room for the change (nothing changed).
  virtual bool set_value(size_t i, std::string_view value) = 0;
  virtual bool append(std::string_view name, std::string_view value) = 0;
  virtual void erase(size_t i) = 0;
};

inline constexpr size_t kNoLine = static_cast<size_t>(-1);

// The first line called `name` at or after line `from`; kNoLine when none is.
size_t find_header(const HeaderLines& lines, std::string_view name, size_t from = 0);

struct HeaderSet {
  bool every_line = true;         // or only the first line called so
  bool add_when_missing = false;  // a line is added when none is called so
};

// Sets the value of the lines called `name`: true when a line was set or
// added (the value may be the one it had), false when none was or the
// holder had no room.
bool set_header(HeaderLines& lines, std::string_view name, std::string_view value, const HeaderSet& how);

// Removes every line called `name`; how many went.
size_t remove_header(HeaderLines& lines, std::string_view name);

}  // namespace vc::rewrite
