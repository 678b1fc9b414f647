#include "protocol/fragment_joiner.h"

namespace vc {

FragmentJoiner::FragmentJoiner(Policy policy)
    : timeout_ms_(policy.timeout_ms), entries_(policy.slots == 0 ? 1 : policy.slots) {}

FragmentJoiner::Entry& FragmentJoiner::slot_for(uint16_t packet_id, uint8_t fragment_count, uint64_t now_ms) {
  Entry* e = nullptr;
  for (auto& x : entries_)
    if (x.in_use && x.packet_id == packet_id) e = &x;
  bool expired = e != nullptr && timeout_ms_ != 0 && now_ms - e->started_ms > timeout_ms_;
  if (e != nullptr && e->count == fragment_count && !expired) return *e;
  if (e == nullptr) {
    for (auto& x : entries_)
      if (e == nullptr && !x.in_use) e = &x;
  }
  if (e == nullptr) {
    e = &entries_[0];
    for (auto& x : entries_)
      if (x.order < e->order) e = &x;
  }
  e->in_use = true;
  e->packet_id = packet_id;
  e->count = fragment_count;
  e->received = 0;
  e->bytes = 0;
  e->order = ++order_;
  e->started_ms = now_ms;
  e->pieces.assign(fragment_count, {});
  e->have.assign(fragment_count, false);
  return *e;
}

bool FragmentJoiner::add(uint16_t packet_id, uint8_t fragment_id, uint8_t fragment_count, const uint8_t* data,
                         size_t length, uint64_t now_ms, std::vector<uint8_t>* whole) {
  if (fragment_count == 0 || fragment_id >= fragment_count) return false;
  if (fragment_count == 1) {
    whole->assign(data, data + length);
    return length <= kMaxPacket;
  }
  Entry& e = slot_for(packet_id, fragment_count, now_ms);
  if (e.have[fragment_id]) return false;  // a duplicate is stored once
  if (e.bytes + length > kMaxPacket) {
    e = Entry{};
    return false;
  }
  e.pieces[fragment_id].assign(data, data + length);
  e.have[fragment_id] = true;
  e.bytes += length;
  if (++e.received < e.count) return false;
  whole->clear();
  whole->reserve(e.bytes);
  for (const auto& piece : e.pieces) whole->insert(whole->end(), piece.begin(), piece.end());
  e = Entry{};
  return true;
}

size_t FragmentJoiner::held_bytes() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e.in_use ? e.bytes : 0;
  return n;
}

size_t FragmentJoiner::pending() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e.in_use ? 1 : 0;
  return n;
}

}  // namespace vc
