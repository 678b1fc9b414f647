#include "transport/mux.h"

#include <string.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "transport/mux_frame.h"
#include "vindlecore/vindlecore.h"

namespace vc::mux {
namespace {

constexpr int kSlots = 8;
constexpr size_t kRecvCap = 69631;
constexpr size_t kChunk = 8192;
constexpr uint64_t kIdleMs = 25000;
constexpr size_t kMaxPooled = 8;
// A sub-stream whose reader lags holds at most about this much: above it the
// session stops reading its carrier, and reads again once every sub-stream
// holds at most half of it.
constexpr size_t kSlotHighMark = 262144;
// A drained sub-stream buffer larger than this gives its memory back.
constexpr size_t kSlotKeepCapacity = 65536;

struct Slot {
  bool in_use = false;
  uint16_t id = 0;
  vc_target_t target{};
  bool opened = false;
  bool ended = false;
  bool logged = false;
  std::vector<uint8_t> data;
  size_t data_pos = 0;

  size_t buffered() const { return data.size() - data_pos; }
};

struct Session final : PooledSession {
  StreamPtr inner;
  std::string key;
  bool alive = true;
  bool paused = false;  // a sub-stream holds more than its reader took
  int active = 0;
  uint16_t next_id = 1;
  uint32_t reuse = 0;
  uint64_t idle_since = 0;
  uint32_t generation = 0;
  Slot slots[kSlots];
  std::vector<uint8_t> recv;
  size_t fill = 0;
  OutQueue out;  // frames the carrier has not taken yet
};

Session* session_of(PooledSession* p) { return static_cast<Session*>(p); }

bool usable(const Session* s, uint32_t generation, const char* key, uint64_t now) {
  return s->alive && s->generation == generation && s->active <= kSlots - 1 && s->key == key &&
         (s->active > 0 || now - s->idle_since < kIdleMs + 1);
}

struct Key {
  char text[320];
  Key(const char* server, int port, int kind, const char* user) {
    snprintf(text, sizeof text, "%s|%d|%d|%s", server != nullptr ? server : "", port, kind,
             user != nullptr ? user : "");
  }
};

// Whether the carrier must wait: set above a sub-stream's high mark, cleared
// once every sub-stream is at or below half of it.
bool carrier_paused(Session* s) {
  size_t most = 0;
  for (const Slot& slot : s->slots)
    if (slot.in_use && slot.buffered() > most) most = slot.buffered();
  if (most > kSlotHighMark) s->paused = true;
  else if (most <= kSlotHighMark / 2) s->paused = false;
  return s->paused;
}

// Hands one frame's data and status to its sub-stream; false when memory ran out.
bool deliver(Session* s, const Frame& f) {
  for (Slot& slot : s->slots) {
    if (!slot.in_use || slot.id != f.id) continue;
    if (f.data_len > 0) {
      if (slot.data_pos == slot.data.size()) {
        slot.data.clear();
        slot.data_pos = 0;
      }
      try {
        slot.data.insert(slot.data.end(), f.data, f.data + f.data_len);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    if (f.status == kStatusEnd) slot.ended = true;
    break;
  }
  return true;
}

// Drives the session's input: 1 frames handled, 0 nothing yet, -1 failed.
int pump(Session* s) {
  bool handled = false;
  while (true) {
    size_t pos = 0;
    Frame f;
    Parse r;
    while ((r = parse_frame(s->recv.data() + pos, s->fill - pos, f)) == Parse::frame) {
      if (!deliver(s, f)) {
        s->alive = false;
        return -1;
      }
      pos += f.size;
      handled = true;
    }
    if (r == Parse::bad_meta) {
      vc_logf(4, "[MuxCool] error: bad metalen %u", static_cast<unsigned>(f.meta_len));
      s->alive = false;  // the stream's framing is lost for every sub-stream
      return -1;
    }
    if (pos > 0) {
      memmove(s->recv.data(), s->recv.data() + pos, s->fill - pos);
      s->fill -= pos;
    } else if (s->fill == kRecvCap) {
      vc_logf(4, "[MuxCool] error: %s", "frame larger than receive buffer");
      s->alive = false;
      return -1;
    }
    // A sub-stream whose reader lags holds the carrier: its data stays in
    // the socket (and the server's window) instead of in memory here.
    if (carrier_paused(s)) return handled ? 1 : 0;
    ssize_t n = s->inner->read(s->inner.get(), s->recv.data() + s->fill, kRecvCap - s->fill);
    if (n > 0) {
      s->fill += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return handled ? 1 : 0;
    s->alive = false;
    return -1;
  }
}

class SubStream final : public LayerBase<SubStream> {
 public:
  SubStream(Session* s, int slot) : s_(s), slot_(slot) { bind_optional(); }
  ~SubStream() {
    Slot& slot = s_->slots[slot_];
    if (s_->alive && slot.opened && !slot.ended) {
      std::vector<uint8_t>* v = s_->out.prepare(6);
      if (v != nullptr) put_end(*v, slot.id);
      if (s_->out.push(s_->inner.get()) < 0) s_->alive = false;
    }
    slot = Slot{};
    if (s_->active > 0) --s_->active;
    if (s_->active > 0) return;
    if (s_->pool != nullptr) s_->pool->release(s_);
    else delete s_;
  }

  void set_target(const vc_target_t& t) { s_->slots[slot_].target = t; }
  Session* session() { return s_; }
  size_t buffered() const { return s_->slots[slot_].buffered(); }

  ssize_t read(uint8_t* buf, size_t cap) {
    Slot& slot = s_->slots[slot_];
    while (true) {
      if (slot.data_pos < slot.data.size()) {
        size_t n = slot.data.size() - slot.data_pos;
        if (n > cap) n = cap;
        memcpy(buf, slot.data.data() + slot.data_pos, n);
        slot.data_pos += n;
        if (slot.data_pos == slot.data.size()) {
          slot.data.clear();
          if (slot.data.capacity() > kSlotKeepCapacity) slot.data.shrink_to_fit();
          slot.data_pos = 0;
        } else if (slot.data_pos >= kSlotHighMark / 2) {
          slot.data.erase(slot.data.begin(), slot.data.begin() + static_cast<std::ptrdiff_t>(slot.data_pos));
          slot.data_pos = 0;
        }
        return static_cast<ssize_t>(n);
      }
      if (slot.ended) return -1;
      if (!s_->alive && s_->fill == 0) return -1;
      int r = pump(s_);
      if (r < 0) return -1;
      if (r == 0) return 0;
    }
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    Slot& slot = s_->slots[slot_];
    int room = s_->out.admit(s_->inner.get());
    if (room < 0) {
      s_->alive = false;
      return room;
    }
    if (room == 0) return 0;
    std::vector<uint8_t>* out = s_->out.prepare(len + (len / kChunk) * 8 + 8 + 6 + kMaxAddressBytes);
    if (out == nullptr) {
      s_->alive = false;
      return VC_IO_NO_MEMORY;
    }
    size_t done = 0;
    if (!slot.opened) {
      const vc_target_t& t = slot.target;
      if (!slot.logged) {
        slot.logged = true;
        vc_logf(2, "[MuxCool] %s dest=%s:%d sid=%u streams=%d", s_->reuse != 0 ? "reuse" : "new-session",
                target_text(t), t.port, slot.id,
                s_->active);
      }
      done = len < kChunk ? len : kChunk;
      if (!put_new(*out, slot.id, t, bytes, done)) {
        s_->alive = false;
        return VC_IO_REFUSED;
      }
      slot.opened = true;
    } else if (len == 0) {
      put_keep(*out, slot.id, nullptr, 0);
    }
    while (done < len) {
      size_t n = len - done < kChunk ? len - done : kChunk;
      put_keep(*out, slot.id, bytes + done, n);
      done += n;
    }
    int p = s_->out.push(s_->inner.get());
    if (p < 0) {
      s_->alive = false;
      return p;
    }
    return static_cast<ssize_t>(len);
  }

  int flush() { return s_->out.flush_into(s_->inner.get()); }
  void poll() { s_->out.poll_into(s_->inner.get()); }

 private:
  Session* s_;
  int slot_;
};

bool id_in_use(const Session* s, uint16_t id) {
  for (const Slot& slot : s->slots)
    if (slot.in_use && slot.id == id) return true;
  return false;
}

vc_stream_t* open_sub(Session* s) {
  int free_slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!s->slots[i].in_use) {
      free_slot = i;
      break;
    }
  }
  if (free_slot < 0) return nullptr;
  auto* sub = new (std::nothrow) SubStream(s, free_slot);
  if (sub == nullptr) return nullptr;
  // After the ids wrap, ids of sub-streams still open are passed over.
  while (id_in_use(s, s->next_id)) s->next_id = s->next_id == 65535 ? 1 : static_cast<uint16_t>(s->next_id + 1);
  Slot& slot = s->slots[free_slot];
  slot = Slot{};
  slot.in_use = true;
  slot.id = s->next_id;
  s->next_id = s->next_id == 65535 ? 1 : static_cast<uint16_t>(s->next_id + 1);
  ++s->active;
  return sub->record();
}

}  // namespace

void set_next_id_for_testing(vc_stream_t* sub, uint16_t id) {
  if (SubStream::is(sub)) SubStream::from(sub)->session()->next_id = id;
}
size_t buffered_for_testing(vc_stream_t* sub) { return SubStream::is(sub) ? SubStream::from(sub)->buffered() : 0; }

}  // namespace vc::mux

namespace vc::mux {

Pool::Pool(uint64_t (*now_ms)()) : now_ms_(now_ms != nullptr ? now_ms : &vc::monotonic_ms) {}

void Pool::set_clock_for_testing(uint64_t (*now_ms)()) { now_ms_ = now_ms != nullptr ? now_ms : &vc::monotonic_ms; }

Pool::~Pool() {
  drop_idle();
  // Sessions still carrying sub-streams free themselves with their last one.
  for (PooledSession* s = head_; s != nullptr; s = s->next) s->pool = nullptr;
}

void Pool::unlink(PooledSession* s) {
  for (PooledSession** p = &head_; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      --count_;
      return;
    }
  }
}

void Pool::release(PooledSession* pooled) {
  Session* s = session_of(pooled);
  if (s->alive && s->generation == generation_ && count_ < kMaxPooled) {
    s->idle_since = now_ms_();
    vc_logf(1, "[MuxCool] session idle, kept for reuse (%zu pooled)", count_);
    return;
  }
  unlink(s);
  delete s;
}

bool Pool::has(const char* server, int port, int kind, const char* user) const {
  Key key(server, port, kind, user);
  uint64_t now = now_ms_();
  for (PooledSession* s = head_; s != nullptr; s = s->next)
    if (usable(session_of(s), generation_, key.text, now)) return true;
  return false;
}

vc_stream_t* Pool::open(const char* server, int port, int kind, const char* user) {
  Key key(server, port, kind, user);
  uint64_t now = now_ms_();
  Session* s = session_of(head_);
  while (s != nullptr) {
    Session* next = session_of(s->next);
    if (s->active == 0 && now - s->idle_since >= kIdleMs + 1) {
      unlink(s);
      delete s;
    } else if (usable(s, generation_, key.text, now)) {
      if (pump(s) >= 0 && s->alive) {
        ++s->reuse;
        if (vc_stream_t* sub = open_sub(s)) return sub;
        return nullptr;
      }
      if (s->active == 0) {
        unlink(s);
        delete s;
      }
    }
    s = next;
  }
  return nullptr;
}

size_t Pool::drop_idle() {
  ++generation_;
  size_t freed = 0;
  for (Session* s = session_of(head_); s != nullptr;) {
    Session* next = session_of(s->next);
    if (s->active == 0) {
      unlink(s);
      delete s;
      ++freed;
    }
    s = next;
  }
  return freed;
}

vc_stream_t* add(Pool* pool, vc_stream_t* inner, const char* server, int port, int kind, const char* user) {
  if (inner == nullptr) return nullptr;
  StreamPtr owned(inner);
  auto* s = new (std::nothrow) Session;
  if (s == nullptr) return nullptr;
  s->inner = std::move(owned);
  s->key = Key(server, port, kind, user).text;
  try {
    s->recv.resize(kRecvCap);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  vc_stream_t* sub = open_sub(s);
  if (sub == nullptr) {
    delete s;
    return nullptr;
  }
  if (pool != nullptr) {
    s->pool = pool;
    s->generation = pool->generation_;
    s->next = pool->head_;
    pool->head_ = s;
    ++pool->count_;
  }
  return sub;
}

}  // namespace vc::mux

extern "C" void vc_mux_set_target(vc_stream_t* sub, const vc_target_t* target) {
  if (sub == nullptr || target == nullptr || !vc::mux::SubStream::is(sub)) return;
  vc::mux::SubStream::from(sub)->set_target(*target);
}
