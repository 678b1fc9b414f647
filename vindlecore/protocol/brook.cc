#include "protocol/brook.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "protocol/brook_codec.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc::brook {
namespace {

class BrookLayer final : public LayerBase<BrookLayer> {
 public:
  BrookLayer(StreamPtr& inner, const char* password)
      : writer_(reinterpret_cast<const uint8_t*>(password), strlen(password)),
        reader_(reinterpret_cast<const uint8_t*>(password), strlen(password)) {
    make_target("0.0.0.0", 0, false, target_);
    inner_ = std::move(inner);
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~BrookLayer() { out_.wipe(); }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    if (!connect_logged_) {
      connect_logged_ = true;
      vc_logf(2, "[BROOK] connecting dest=%s:%d", target_text(target_), target_.port);
    }
    std::vector<uint8_t>* q = out_.prepare(len + (len / kMaxFragment + 2) * (kSealedLength + kTag) + 300);
    if (q == nullptr) return VC_IO_NO_MEMORY;
    const char* why = "";
    if (!writer_.started()) {
      uint8_t dest[4 + 1 + 1 + 255 + 2];
      size_t dn = destination(target_, time_value(static_cast<uint64_t>(::time(nullptr)), target_.datagram != 0), dest);
      if (dn == 0) return fail("invalid destination header", VC_IO_REFUSED);
      if (!writer_.begin(*q)) return fail("client key derivation failed", VC_IO_FAILED);
      if (!writer_.fragment(dest, dn, *q, &why)) return fail(why, VC_IO_FAILED);
    }
    if (len > 0) {
      if (target_.datagram && len > kMaxFragment) return fail("udp packet too large", VC_IO_REFUSED);
      if (!writer_.fragments(bytes, len, *q, &why)) return fail(why, VC_IO_FAILED);
    }
    return out_.accepted(inner_.get(), len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (true) {
      if (plain_pos_ < plain_.size()) {
        // A datagram goes whole, one per read.
        ssize_t n = hand_out_as(target_.datagram != 0, plain_, plain_pos_, buf, cap);
        return n >= 0 ? n : fail("udp packet too large for read buffer", VC_IO_FAILED);
      }
      plain_pos_ = 0;
      Reader::Result r = reader_.next(plain_);
      if (r == Reader::Result::error) return fail(reader_.error(), VC_IO_FAILED);
      if (r == Reader::Result::payload) continue;
      ssize_t n = reader_.fill_from(inner_.get());
      if (n <= 0) return n == 0 ? 0 : VC_IO_FAILED;
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }
  // Brook marks no end of its own: the request goes out if nothing did yet,
  // and the end follows the queued bytes to the layer below.
  void shutdown_write() {
    if (!writer_.started() && write(nullptr, 0) < 0) return;
    out_.end_after(inner_.get());
  }

 private:
  ssize_t fail(const char* what, ssize_t code) { return layer_error("BROOK", what, code); }

  StreamPtr inner_;
  Writer writer_;
  Reader reader_;
  vc_target_t target_{};
  bool connect_logged_ = false;
  std::vector<uint8_t> plain_;
  size_t plain_pos_ = 0;
  OutQueue out_;
};

}  // namespace
}  // namespace vc::brook

extern "C" vc_stream_t* vc_brook_new(vc_stream_t* inner, const char* password) {
  if (inner == nullptr || password == nullptr) return nullptr;
  return vc::new_layer<vc::brook::BrookLayer>(inner, password);
}

extern "C" void vc_brook_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::brook::BrookLayer>(layer, target);
}

// Its entry in the protocol registry.
namespace vc {

extern const ProtocolEntry kBrookEntry = {
    .kind = VC_OUT_BROOK, .names = {"brook"}, .tag = "BROOK", .wrap = &wrap_with_secret<&vc_brook_new>, .set_target = &vc_brook_set_target};

}  // namespace vc
