#include "protocol/vision.h"

#include <string.h>

#include <openssl/mem.h>
#include <openssl/rand.h>

#include <new>

#include "common/log.h"
#include "stream/stream.h"
#include "support/hex.h"

struct vc_vision {
  uint8_t user_id[16];
  uint32_t id_matched = 0;
  bool expect_id = true;
  bool down_padding = true;
  uint32_t content_left = 0, padding_left = 0;
  uint8_t command = 0;
  bool down_direct = false;
  uint8_t header[5];
  uint32_t header_have = 0;
  bool up_padding = true;
  bool up_direct = false;
  bool direct_pending = false;
  bool id_prefix_pending = true;
  int32_t budget = 8;
  bool is_tls = false;
  bool tls12 = false;
  bool tls13_direct = false;
  uint16_t cipher = 0;
  uint32_t sh_left = 0;
  uint8_t sniff[256];
  size_t sniff_count = 0;
  uint8_t carry[5];
  uint8_t carry_count = 0;
  bool head_logged = false, up_raw_logged = false, down_raw_logged = false;
  int up_frames = 0, down_frames = 0;
};

namespace {

constexpr size_t kChunkLimit = 8171;
constexpr size_t kAppDataLimit = 18432;
constexpr size_t kRecordLimit = 16384;
constexpr uint8_t kSupportedVersions13[6] = {0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};

ssize_t fail(const char* what, ssize_t code) { return vc::layer_error("Vision", what, code); }

uint32_t uniform_below(uint32_t bound) {
  // Rejection keeps the draw uniform.
  uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t r;
  do {
    RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  } while (r >= limit);
  return r % bound;
}

size_t be16(const uint8_t* p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

// A record header as recognised here; its length limit by type.
bool record_header(const uint8_t* p, uint8_t* type, size_t* len) {
  if (p[0] < 20 || p[0] > 24 || p[1] != 3 || p[2] > 4) return false;
  *type = p[0];
  *len = be16(p + 3);
  return *len <= (p[0] == 23 ? kAppDataLimit : kRecordLimit);
}

void filter_tls(vc_vision_t* v, const uint8_t* b, size_t n) {
  if (v->budget <= 0) return;
  --v->budget;
  if (n >= 6) {
    size_t len = be16(b + 3);
    if (b[0] == 22 && b[1] == 3 && b[2] == 3 && len <= kRecordLimit) {
      v->is_tls = true;
      if (b[5] == 2) {
        v->sh_left = static_cast<uint32_t>(len + 5);
        v->tls12 = true;
        if (n >= 44 && len + 5 >= 44) {
          size_t sid = b[43];
          if (sid <= 32 && n >= sid + 46 && len + 5 >= sid + 46) v->cipher = static_cast<uint16_t>(be16(b + 44 + sid));
        }
      }
    }
  }
  if (v->sh_left == 0) return;
  size_t part = n < v->sh_left ? n : v->sh_left;
  // The pattern may start in the bytes carried from the previous piece.
  size_t c = v->carry_count;
  uint8_t joined[10];
  size_t head = part < 5 ? part : 5;
  memcpy(joined, v->carry, c);
  memcpy(joined + c, b, head);
  bool found = memmem(joined, c + head, kSupportedVersions13, 6) != nullptr ||
               memmem(b, part, kSupportedVersions13, 6) != nullptr;
  uint8_t tail[10];
  size_t from_part = part < 5 ? part : 5;
  size_t from_carry = 5 - from_part < c ? 5 - from_part : c;
  memcpy(tail, v->carry + c - from_carry, from_carry);
  memcpy(tail + from_carry, b + part - from_part, from_part);
  memcpy(v->carry, tail, from_carry + from_part);
  v->carry_count = static_cast<uint8_t>(from_carry + from_part);
  v->sh_left -= static_cast<uint32_t>(part);
  if (found) {
    if (v->cipher >= 0x1301 && v->cipher <= 0x1304) v->tls13_direct = true;
    v->carry_count = 0;
    v->budget = 0;
  } else if (v->sh_left == 0) {
    v->carry_count = 0;
    v->budget = 0;
  }
}

void sniff(vc_vision_t* v, const uint8_t* b, size_t n) {
  if (v->budget <= 0) {
    v->sniff_count = 0;
    return;
  }
  if (v->sh_left != 0 && v->tls12) {
    filter_tls(v, b, n);
    return;
  }
  size_t room = sizeof v->sniff - v->sniff_count;
  size_t take = n < room ? n : room;
  memcpy(v->sniff + v->sniff_count, b, take);
  v->sniff_count += take;
  if (v->sniff_count < 6) return;
  filter_tls(v, v->sniff, v->sniff_count);
  if (v->sh_left != 0 && v->cipher == 0 && v->sniff_count <= 79) {
    ++v->budget;
  } else {
    v->sniff_count = 0;
  }
}

// The frame content's end within a chunk of a TLS-marked connection: before
// the first application-data record that follows whole other records.
size_t content_end(const uint8_t* c, size_t n) {
  size_t pos = 0;
  bool after_other = false;
  while (n - pos >= 5) {
    uint8_t type;
    size_t len;
    if (!record_header(c + pos, &type, &len)) return n;
    if (type == 23) return after_other ? pos : n;
    if (pos + 5 + len > n) return n;
    pos += 5 + len;
    after_other = true;
  }
  return n;
}

size_t chunk_end(const uint8_t* b, size_t n) {
  if (n < kChunkLimit) return n;
  for (size_t i = n - 3 + 1; i-- > 0;) {
    if (b[i] == 0x17 && b[i + 1] == 0x03 && b[i + 2] == 0x03) return i >= 21 && i <= kChunkLimit ? i : 4096;
  }
  return 4096;
}

void hex(const uint8_t* b, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    vindle::writeHex(b + i, 1, out + i * 3);
    out[i * 3 + 2] = ' ';
  }
  out[n * 3] = '\0';
}

}  // namespace

extern "C" {

vc_vision_t* vc_vision_new(const uint8_t user_id[16]) {
  if (user_id == nullptr) return nullptr;
  auto* v = new (std::nothrow) vc_vision_t();
  if (v != nullptr) memcpy(v->user_id, user_id, 16);
  return v;
}

void vc_vision_free(vc_vision_t* v) {
  if (v == nullptr) return;
  OPENSSL_cleanse(v->user_id, sizeof v->user_id);
  delete v;
}

const char* vc_vision_flow_name(void) { return "xtls-rprx-vision"; }

int vc_vision_uplink_direct(const vc_vision_t* v) { return v != nullptr && v->up_direct ? 1 : 0; }
int vc_vision_downlink_direct(const vc_vision_t* v) { return v != nullptr && v->down_direct ? 1 : 0; }
int vc_vision_uplink_raw(const vc_vision_t* v) {
  return v != nullptr && (v->up_direct || v->direct_pending || !v->up_padding) ? 1 : 0;
}

ssize_t vc_vision_pad(vc_vision_t* v, const uint8_t* bytes, size_t length, vc_vision_io_fn write, void* ctx) {
  if (v == nullptr || write == nullptr) return fail("invalid uplink context", VC_IO_FAILED);
  if (v->direct_pending) {
    v->direct_pending = false;
    v->up_direct = true;
  }
  if (v->up_direct || !v->up_padding) {
    if (length == 0) return 0;
    if (!v->up_raw_logged) {
      v->up_raw_logged = true;
      vc_logf(1, "[Vision] UP raw splice begin (%zu bytes)", length);
    }
    return write(ctx, bytes, length);
  }
  if (length == 0) return 0;
  size_t pos = 0;
  uint8_t frame[16 + 5 + kChunkLimit + 1400];
  while (pos < length && v->up_padding) {
    const uint8_t* chunk = bytes + pos;
    size_t chunk_len = chunk_end(chunk, length - pos);
    sniff(v, chunk, chunk_len);
    size_t content = chunk_len >= 6 && v->is_tls ? content_end(chunk, chunk_len) : chunk_len;
    uint8_t command;
    uint8_t type;
    size_t rec_len;
    if (v->is_tls && content >= 5 && record_header(chunk, &type, &rec_len) && type == 23) {
      command = v->tls13_direct ? 2 : 1;
      if (command == 2) v->direct_pending = true;
      v->up_padding = false;
    } else if (v->tls12) {
      command = 0;
    } else if (v->budget < 2) {
      command = 1;
      v->up_padding = false;
    } else {
      command = 0;
    }
    if (content > 65535) return fail("frame too large", VC_IO_REFUSED);
    size_t padding = 0;
    if (content <= 899) padding = v->is_tls ? uniform_below(500) + 900 - content : uniform_below(256);
    if (!v->up_padding) vc_logf(1, "[Vision] uplink padding end cmd=%d tls13=%d", command, v->tls13_direct ? 1 : 0);
    if (v->up_frames < 4) {
      ++v->up_frames;
      vc_logf(1, "[Vision] UP frame#%d cmd=%d clen=%zu plen=%d in=%zu", v->up_frames, command, content,
              static_cast<int>(padding), chunk_len);
    }
    size_t i = 0;
    if (v->id_prefix_pending) {
      memcpy(frame, v->user_id, 16);
      i = 16;
      v->id_prefix_pending = false;
    }
    frame[i++] = command;
    frame[i++] = static_cast<uint8_t>(content >> 8);
    frame[i++] = static_cast<uint8_t>(content);
    frame[i++] = static_cast<uint8_t>(padding >> 8);
    frame[i++] = static_cast<uint8_t>(padding);
    memcpy(frame + i, chunk, content);
    i += content;
    RAND_bytes(frame + i, padding);
    i += padding;
    ssize_t w = write(ctx, frame, i);
    if (w < 0) return w;
    pos += content;
  }
  if (!v->up_padding && v->direct_pending) {
    v->direct_pending = false;
    v->up_direct = true;
  }
  if (pos < length) {
    ssize_t w = write(ctx, bytes + pos, length - pos);
    if (w < 0) return w;
    pos += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(pos);
}

ssize_t vc_vision_unpad(vc_vision_t* v, const uint8_t* bytes, size_t length, vc_vision_io_fn sink, void* ctx) {
  if (v == nullptr || sink == nullptr) return fail("invalid downlink context", VC_IO_FAILED);
  if (length == 0) return 0;
  if (!v->head_logged) {
    v->head_logged = true;
    // The head begins with the user id: a short prefix only.
    char text[4 * 3 + 1];
    hex(bytes, length < 4 ? length : 4, text);
    vc_logf(1, "[Vision] downlink head (%zu): %s", length, text);
  }
  if (v->down_direct || !v->down_padding) {
    if (!v->down_raw_logged) {
      v->down_raw_logged = true;
      char text[8 * 3 + 1];
      hex(bytes, length < 8 ? length : 8, text);
      vc_logf(1, "[Vision] DN raw splice (%zu bytes) head: %s", length, text);
    }
    ssize_t r = sink(ctx, bytes, length);
    return r < 0 ? r : static_cast<ssize_t>(length);
  }
  size_t pos = 0;
  while (pos < length && v->down_padding) {
    if (v->expect_id) {
      while (pos < length && v->id_matched < 16) {
        if (bytes[pos] != v->user_id[v->id_matched]) return fail("downlink uuid prefix mismatch", VC_IO_REFUSED);
        ++pos;
        ++v->id_matched;
      }
      if (v->id_matched < 16) break;
      v->expect_id = false;
      continue;
    }
    if (v->header_have < 5) {
      while (pos < length && v->header_have < 5) v->header[v->header_have++] = bytes[pos++];
      if (v->header_have < 5) break;
      v->command = v->header[0];
      if (v->command >= 3) return fail("invalid downlink frame command", VC_IO_REFUSED);
      v->content_left = static_cast<uint32_t>(be16(v->header + 1));
      v->padding_left = static_cast<uint32_t>(be16(v->header + 3));
      if (v->down_frames < 4) {
        ++v->down_frames;
        vc_logf(1, "[Vision] DN frame#%d cmd=%d clen=%d plen=%d", v->down_frames, v->command,
                static_cast<int>(v->content_left), static_cast<int>(v->padding_left));
      }
    }
    if (v->content_left > 0 && pos < length) {
      size_t n = length - pos < v->content_left ? length - pos : v->content_left;
      sniff(v, bytes + pos, n);
      ssize_t r = sink(ctx, bytes + pos, n);
      if (r < 0) return r;
      pos += n;
      v->content_left -= static_cast<uint32_t>(n);
    }
    if (v->content_left == 0 && v->padding_left > 0 && pos < length) {
      size_t n = length - pos < v->padding_left ? length - pos : v->padding_left;
      pos += n;
      v->padding_left -= static_cast<uint32_t>(n);
    }
    if (v->content_left == 0 && v->padding_left == 0) {
      v->header_have = 0;
      if (v->command == 1 || v->command == 2) {
        v->down_padding = false;
        if (v->command == 2) v->down_direct = true;
        vc_logf(1, "[Vision] downlink padding end cmd=%d", v->command);
      }
    }
  }
  if (pos < length) {
    ssize_t r = sink(ctx, bytes + pos, length - pos);
    if (r < 0) return r;
  }
  return static_cast<ssize_t>(length);
}

}  // extern "C"
