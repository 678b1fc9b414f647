#pragma once

// Names handed substitute addresses from a range, so that a connection to one
// can be mapped back to its name. The pool hands out indices 0..rangeSize-1;
// its owner maps an index to an address of its range and back.
//
// At most `capacity` names hold an index at once. A new name takes the next
// index of a counter that goes round the range while the pool has room (a name
// still holding that index after the counter came round gives it up); a full
// pool takes the index of its least recently used name. Assigning a known name
// and looking an index up with `touch` make that name the most recent. Names
// are kept exactly as given. Not thread-safe: the owner serialises calls.
// Once full, a new name reuses the entry of the name it replaces, so a pool
// that goes round allocates nothing for names no longer than those before.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vindle {

class FakeAddressPool {
 public:
  // `capacity` is at most `rangeSize`; both at least 1.
  FakeAddressPool(std::uint32_t rangeSize, std::size_t capacity);

  struct Assignment {
    std::uint32_t index = 0;
    bool created = false;  // the name got its index just now
  };
  Assignment assign(std::string_view name);

  // The name holding `index`, or null; valid until that name gives its index
  // up or the pool is reset. `touch` makes it the most recent.
  const std::string* nameAt(std::uint32_t index, bool touch);

  std::size_t size() const { return recent_.size(); }
  void reset();

 private:
  struct Entry {
    std::string name;
    std::uint32_t index;
  };
  using Entries = std::list<Entry>;  // most recent first

  void release(Entries::iterator entry);

  std::uint32_t rangeSize_;
  std::size_t capacity_;
  std::uint32_t counter_ = 0;
  Entries recent_;
  std::unordered_map<std::string_view, Entries::iterator> byName_;  // keys view their entry's name
  std::unordered_map<std::uint32_t, Entries::iterator> byIndex_;
};

}  // namespace vindle
