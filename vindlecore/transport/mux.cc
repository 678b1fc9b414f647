#include "transport/mux.h"

#include <string.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "vindlecore/vindlecore.h"

namespace vc::mux {
namespace {

constexpr int kSlots = 8;
constexpr size_t kRecvCap = 69631;
constexpr size_t kChunk = 8192;
constexpr uint64_t kIdleMs = 25000;
constexpr size_t kMaxPooled = 8;

uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
uint64_t (*g_now)() = &monotonic_ms;

struct Slot {
  bool in_use = false;
  uint16_t id = 0;
  vc_target_t target{};
  bool opened = false;
  bool ended = false;
  bool logged = false;
  std::vector<uint8_t> data;
  size_t data_pos = 0;
};

struct Session {
  vc_stream_t* inner = nullptr;
  std::string key;
  bool alive = true;
  int active = 0;
  uint16_t next_id = 1;
  uint32_t reuse = 0;
  uint64_t idle_since = 0;
  uint32_t generation = 0;
  Slot slots[kSlots];
  std::vector<uint8_t> recv;
  size_t fill = 0;
  Session* next = nullptr;

  ~Session() {
    if (inner != nullptr) inner->close(inner);
  }
};

Session* g_head = nullptr;
size_t g_count = 0;
uint32_t g_generation = 0;

std::string key_of(const vc_outbound_t* o, int port, int kind, const char* user) {
  char buf[320];
  snprintf(buf, sizeof buf, "%s|%d|%d|%s", o != nullptr ? o->server : "", port, kind, user != nullptr ? user : "");
  return buf;
}

void unlink(Session* s) {
  for (Session** p = &g_head; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      --g_count;
      return;
    }
  }
}

bool usable(const Session* s, const std::string& key, uint64_t now) {
  return s->alive && s->generation == g_generation && s->active <= kSlots - 1 && s->key == key &&
         (s->active > 0 || now - s->idle_since < kIdleMs + 1);
}

// Drives the session's input: 1 frames handled, 0 nothing yet, -1 failed.
int pump(Session* s) {
  bool handled = false;
  while (true) {
    size_t pos = 0;
    while (s->fill - pos >= 2) {
      const uint8_t* p = s->recv.data() + pos;
      size_t meta = (static_cast<size_t>(p[0]) << 8) | p[1];
      if (meta < 4 || meta > 512) {
        vc_logf(4, "[MuxCool] error: bad metalen %u", static_cast<unsigned>(meta));
        s->alive = false;  // the stream's framing is lost for every sub-stream
        return -1;
      }
      if (s->fill - pos < meta + 2) break;
      uint16_t id = static_cast<uint16_t>((p[2] << 8) | p[3]);
      uint8_t status = p[4], option = p[5];
      size_t frame = meta + 2, data_len = 0;
      if (option & 1) {
        if (s->fill - pos < meta + 4) break;
        data_len = (static_cast<size_t>(p[meta + 2]) << 8) | p[meta + 3];
        frame = meta + 4 + data_len;
        if (s->fill - pos < frame) break;
      }
      for (Slot& slot : s->slots) {
        if (!slot.in_use || slot.id != id) continue;
        if (data_len > 0) {
          if (slot.data_pos == slot.data.size()) {
            slot.data.clear();
            slot.data_pos = 0;
          }
          try {
            slot.data.insert(slot.data.end(), p + meta + 4, p + meta + 4 + data_len);
          } catch (const std::bad_alloc&) {
            s->alive = false;
            return -1;
          }
        }
        if (status == 3) slot.ended = true;
        break;
      }
      pos += frame;
      handled = true;
    }
    if (pos > 0) {
      memmove(s->recv.data(), s->recv.data() + pos, s->fill - pos);
      s->fill -= pos;
    } else if (s->fill == kRecvCap) {
      vc_logf(4, "[MuxCool] error: %s", "frame larger than receive buffer");
      s->alive = false;
      return -1;
    }
    ssize_t n = s->inner->read(s->inner, s->recv.data() + s->fill, kRecvCap - s->fill);
    if (n > 0) {
      s->fill += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return handled ? 1 : 0;
    s->alive = false;
    return -1;
  }
}

void put16(std::vector<uint8_t>& v, size_t n) {
  v.push_back(static_cast<uint8_t>(n >> 8));
  v.push_back(static_cast<uint8_t>(n & 0xff));
}

class SubStream final : public LayerBase<SubStream> {
 public:
  SubStream(Session* s, int slot) : s_(s), slot_(slot) { bind_optional(); }
  ~SubStream() {
    Slot& slot = s_->slots[slot_];
    if (s_->alive && slot.opened && !slot.ended) {
      uint8_t end[6] = {0, 4, static_cast<uint8_t>(slot.id >> 8), static_cast<uint8_t>(slot.id & 0xff), 3, 0};
      for (size_t sent = 0; sent < sizeof end;) {
        ssize_t n = s_->inner->write(s_->inner, end + sent, sizeof end - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    slot = Slot{};
    if (s_->active > 0) --s_->active;
    if (s_->active > 0) return;
    if (s_->alive && s_->generation == g_generation && g_count < kMaxPooled) {
      s_->idle_since = g_now();
      vc_logf(1, "[MuxCool] session idle, kept for reuse (%zu pooled)", g_count);
      return;
    }
    unlink(s_);
    delete s_;
  }

  void set_target(const vc_target_t& t) { s_->slots[slot_].target = t; }
  Session* session() { return s_; }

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
    std::vector<uint8_t> out;
    try {
      out.reserve(len + (len / kChunk) * 8 + 520);
    } catch (const std::bad_alloc&) {
      s_->alive = false;
      return -3;
    }
    size_t done = 0;
    if (!slot.opened) {
      const vc_target_t& t = slot.target;
      if (!slot.logged) {
        slot.logged = true;
        vc_logf(2, "[MuxCool] %s dest=%s:%d sid=%u streams=%d", s_->reuse != 0 ? "reuse" : "new-session",
                t.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(t.addr) : t.host, t.port, slot.id,
                s_->active);
      }
      std::vector<uint8_t> meta;
      put16(meta, slot.id);
      meta.push_back(1);
      meta.push_back(len > 0 ? 1 : 0);
      meta.push_back(t.datagram ? 2 : 1);
      put16(meta, t.port);
      switch (t.addr_type) {
        case VC_ADDR_IPV4:
          meta.push_back(1);
          meta.insert(meta.end(), t.addr, t.addr + 4);
          break;
        case VC_ADDR_DOMAIN: {
          size_t n = strnlen(reinterpret_cast<const char*>(t.addr), sizeof t.addr);
          if (n == 0 || n > 255) {
            s_->alive = false;
            return -6;
          }
          meta.push_back(2);
          meta.push_back(static_cast<uint8_t>(n));
          meta.insert(meta.end(), t.addr, t.addr + n);
          break;
        }
        case VC_ADDR_IPV6:
          meta.push_back(3);
          meta.insert(meta.end(), t.addr, t.addr + 16);
          break;
        default:
          s_->alive = false;
          return -6;
      }
      put16(out, meta.size());
      out.insert(out.end(), meta.begin(), meta.end());
      if (len > 0) {
        done = len < kChunk ? len : kChunk;
        put16(out, done);
        out.insert(out.end(), bytes, bytes + done);
      }
      slot.opened = true;
    } else if (len == 0) {
      const uint8_t keep[6] = {0, 4, static_cast<uint8_t>(slot.id >> 8), static_cast<uint8_t>(slot.id & 0xff), 2, 0};
      out.insert(out.end(), keep, keep + 6);
    }
    while (done < len) {
      size_t n = len - done < kChunk ? len - done : kChunk;
      const uint8_t head[8] = {0, 4, static_cast<uint8_t>(slot.id >> 8), static_cast<uint8_t>(slot.id & 0xff), 2, 1,
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xff)};
      out.insert(out.end(), head, head + 8);
      out.insert(out.end(), bytes + done, bytes + done + n);
      done += n;
    }
    for (size_t sent = 0; sent < out.size();) {
      ssize_t n = s_->inner->write(s_->inner, out.data() + sent, out.size() - sent);
      if (n <= 0) {
        s_->alive = false;
        return n == 0 ? -4 : n;
      }
      sent += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
  }

  int flush() { return s_->inner->flush != nullptr ? s_->inner->flush(s_->inner) : 0; }
  void poll() {
    if (s_->inner->poll != nullptr) s_->inner->poll(s_->inner);
  }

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

void set_clock_for_testing(uint64_t (*now_ms)()) { g_now = now_ms != nullptr ? now_ms : &monotonic_ms; }
void set_next_id_for_testing(vc_stream_t* sub, uint16_t id) {
  if (SubStream::is(sub)) SubStream::from(sub)->session()->next_id = id;
}
size_t pool_size() { return g_count; }

}  // namespace vc::mux

using vc::mux::Session;

extern "C" int vc_mux_pool_has(const vc_outbound_t* o, int port, int kind, const char* user) {
  std::string key = vc::mux::key_of(o, port, kind, user);
  uint64_t now = vc::mux::g_now();
  for (Session* s = vc::mux::g_head; s != nullptr; s = s->next)
    if (vc::mux::usable(s, key, now)) return 1;
  return 0;
}

extern "C" vc_stream_t* vc_mux_pool_open(const vc_outbound_t* o, int port, int kind, const char* user) {
  std::string key = vc::mux::key_of(o, port, kind, user);
  uint64_t now = vc::mux::g_now();
  Session* s = vc::mux::g_head;
  while (s != nullptr) {
    Session* next = s->next;
    if (s->active == 0 && now - s->idle_since >= vc::mux::kIdleMs + 1) {
      vc::mux::unlink(s);
      delete s;
    } else if (vc::mux::usable(s, key, now)) {
      if (vc::mux::pump(s) >= 0 && s->alive) {
        ++s->reuse;
        if (vc_stream_t* sub = vc::mux::open_sub(s)) return sub;
        return nullptr;
      }
      if (s->active == 0) {
        vc::mux::unlink(s);
        delete s;
      }
    }
    s = next;
  }
  return nullptr;
}

extern "C" vc_stream_t* vc_mux_pool_add(vc_stream_t* inner, const vc_outbound_t* o, int port, int kind,
                                        const char* user) {
  if (inner == nullptr) return nullptr;
  auto* s = new (std::nothrow) Session;
  if (s == nullptr) {
    inner->close(inner);
    return nullptr;
  }
  s->inner = inner;
  s->generation = vc::mux::g_generation;
  s->key = vc::mux::key_of(o, port, kind, user);
  try {
    s->recv.resize(vc::mux::kRecvCap);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  vc_stream_t* sub = vc::mux::open_sub(s);
  if (sub == nullptr) {
    delete s;
    return nullptr;
  }
  s->next = vc::mux::g_head;
  vc::mux::g_head = s;
  ++vc::mux::g_count;
  return sub;
}

extern "C" void vc_mux_set_target(vc_stream_t* sub, const vc_target_t* target) {
  if (sub == nullptr || target == nullptr || !vc::mux::SubStream::is(sub)) return;
  vc::mux::SubStream::from(sub)->set_target(*target);
}

size_t vc::mux::pool_drop_idle() {
  ++vc::mux::g_generation;
  size_t freed = 0;
  for (Session* s = vc::mux::g_head; s != nullptr;) {
    Session* next = s->next;
    if (s->active == 0) {
      vc::mux::unlink(s);
      delete s;
      ++freed;
    }
    s = next;
  }
  return freed;
}

void vc::mux::pool_free_all() {
  // Sessions still carrying sub-streams (closed later, when their owners stop)
  // are freed by their last sub-stream: the new generation keeps them out of
  // the pool. Freeing them here would leave those sub-streams dangling.
  pool_drop_idle();
}
