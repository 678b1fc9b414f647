#include "support/fake_address_pool.h"

#include <algorithm>

namespace vindle {

FakeAddressPool::FakeAddressPool(std::uint32_t rangeSize, std::size_t capacity)
    : rangeSize_(std::max<std::uint32_t>(rangeSize, 1)),
      capacity_(std::clamp<std::size_t>(capacity, 1, rangeSize_)) {}

void FakeAddressPool::release(Entries::iterator entry) {
  byIndex_.erase(entry->index);
  byName_.erase(std::string_view(entry->name));
  recent_.erase(entry);
}

FakeAddressPool::Assignment FakeAddressPool::assign(std::string_view name) {
  if (auto known = byName_.find(name); known != byName_.end()) {
    recent_.splice(recent_.begin(), recent_, known->second);
    return {known->second->index, false};
  }
  if (recent_.size() >= capacity_) {
    // The oldest entry becomes the new name's, index and all.
    auto oldest = std::prev(recent_.end());
    auto key = byName_.extract(std::string_view(oldest->name));
    oldest->name.assign(name);
    key.key() = oldest->name;
    byName_.insert(std::move(key));
    recent_.splice(recent_.begin(), recent_, oldest);
    return {oldest->index, true};
  }
  std::uint32_t index = counter_;
  counter_ = (counter_ + 1) % rangeSize_;
  if (auto holder = byIndex_.find(index); holder != byIndex_.end()) release(holder->second);
  recent_.push_front(Entry{std::string(name), index});
  byName_.emplace(recent_.front().name, recent_.begin());
  byIndex_.emplace(index, recent_.begin());
  return {index, true};
}

const std::string* FakeAddressPool::nameAt(std::uint32_t index, bool touch) {
  auto found = byIndex_.find(index);
  if (found == byIndex_.end()) return nullptr;
  if (touch) recent_.splice(recent_.begin(), recent_, found->second);
  return &found->second->name;
}

void FakeAddressPool::reset() {
  byName_.clear();
  byIndex_.clear();
  recent_.clear();
  counter_ = 0;
}

}  // namespace vindle
