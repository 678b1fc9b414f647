#include "transport/h2_client.h"

#include <string.h>

#include <new>

#include "common/log.h"

namespace vc::h2 {
namespace {

constexpr size_t kReadPiece = 16384;

}  // namespace

ssize_t body_from_queue(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                        nghttp2_data_source* source, void*) {
  auto* q = static_cast<OutQueue*>(source->ptr);
  size_t n = q->queued();
  if (n == 0 && q->end) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  if (n == 0) return NGHTTP2_ERR_DEFERRED;  // the stream stays open; resumed after the next append
  if (n > length) n = length;
  memcpy(buf, q->bytes.data() + q->pos, n);
  q->pos += n;
  if (q->pos == q->bytes.size()) {
    q->bytes.clear();
    q->pos = 0;
  }
  return static_cast<ssize_t>(n);
}

void OutQueue::compact() {
  if (pos == 0) return;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
  pos = 0;
}

bool InQueue::append(const uint8_t* data, size_t n) noexcept {
  // Drop what was read once it is at least half of what is held, so that a
  // reader that never empties the queue does not make it grow.
  if (pos != 0 && pos * 2 >= bytes.size()) {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    pos = 0;
  }
  try {
    bytes.insert(bytes.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t InQueue::take(uint8_t* out, size_t cap) {
  size_t n = held() < cap ? held() : cap;
  memcpy(out, bytes.data() + pos, n);
  pos += n;
  if (pos == bytes.size()) {
    bytes.clear();
    pos = 0;
  }
  return n;
}

nghttp2_nv header(const char* name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.c_str())), strlen(name), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

Client::Client(StreamPtr inner, Handler* handler, const char* tag)
    : inner_(std::move(inner)), handler_(handler), tag_(tag) {}

void Client::fail(const char* what) {
  vc_logf(4, "%s error: %s", tag_, what);
  failed_ = true;
}

ssize_t Client::on_send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* c = static_cast<Client*>(user);
  ssize_t n = c->inner_->write(c->inner_.get(), data, length);
  if (n > 0) return n;
  if (n == 0) {
    c->blocked_ = true;
    return NGHTTP2_ERR_WOULDBLOCK;
  }
  return NGHTTP2_ERR_CALLBACK_FAILURE;
}

int Client::on_data_chunk(nghttp2_session* h2, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  nghttp2_session_consume_connection(h2, len);
  return static_cast<Client*>(user)->handler_->on_data(id, data, len);
}

int Client::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<Client*>(user)->handler_->on_goaway();
  return 0;
}

int Client::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_RESPONSE) return 0;
  if (namelen != 7 || memcmp(name, ":status", 7) != 0) return 0;
  int status = 0;
  for (size_t i = 0; i < valuelen && i < 3; ++i) {
    if (value[i] < '0' || value[i] > '9') return 0;
    status = status * 10 + (value[i] - '0');
  }
  static_cast<Client*>(user)->handler_->on_response_status(frame->hd.stream_id, status);
  return 0;
}

int Client::on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
  static_cast<Client*>(user)->handler_->on_stream_close(id, code);
  return 0;
}

int Client::start(int32_t stream_window, int32_t connection_window) {
  if (h2_ != nullptr) return 0;
  if (inner_ == nullptr) {
    fail("missing inner transport");
    return VC_IO_INNER_FAILED;
  }
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) {
    fail("nghttp2 callbacks allocation failed");
    return VC_IO_NO_MEMORY;
  }
  nghttp2_session_callbacks_set_send_callback(cb, on_send);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
  nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
  nghttp2_option* opt = nullptr;
  if (nghttp2_option_new(&opt) != 0) {
    nghttp2_session_callbacks_del(cb);
    fail("nghttp2 option allocation failed");
    return VC_IO_NO_MEMORY;
  }
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_session* h2 = nullptr;
  int rv = nghttp2_session_client_new2(&h2, cb, this, opt);
  nghttp2_session_callbacks_del(cb);
  nghttp2_option_del(opt);
  if (rv != 0) {
    fail("nghttp2 client session init failed");
    return VC_IO_NO_MEMORY;
  }
  h2_.reset(h2);
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(stream_window)},
                                 {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
                                 {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 8192}};
  nghttp2_submit_settings(h2, NGHTTP2_FLAG_NONE, iv, sizeof iv / sizeof iv[0]);
  if (connection_window > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE)
    nghttp2_submit_window_update(h2, NGHTTP2_FLAG_NONE, 0, connection_window - NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE);
  return send() ? 0 : VC_IO_INNER_FAILED;
}

bool Client::send() {
  if (failed_ || h2_ == nullptr) return !failed_;
  blocked_ = false;
  int rv = nghttp2_session_send(h2_.get());
  if (watch_ != nullptr) watch_->want_write(rv == 0 && blocked_);
  if (rv != 0) {
    fail("session send failed");
    return false;
  }
  return true;
}

int Client::pump(int pieces) {
  if (failed_ || h2_ == nullptr) return failed_ ? -1 : 0;
  uint8_t buf[kReadPiece];
  int got = 0;
  for (int i = 0; i < pieces && !failed_; ++i) {
    ssize_t n = inner_->read(inner_.get(), buf, sizeof buf);
    if (n < 0) {
      fail("inner read failed");
      return -1;
    }
    if (n == 0) break;
    got = 1;
    if (nghttp2_session_mem_recv(h2_.get(), buf, static_cast<size_t>(n)) < 0) {
      fail("session recv failed");
      return -1;
    }
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  if (!send()) return -1;
  return got;
}

int32_t Client::submit(const nghttp2_nv* nva, size_t count, OutQueue* body) {
  if (body == nullptr) return nghttp2_submit_request(h2_.get(), nullptr, nva, count, nullptr, nullptr);
  nghttp2_data_provider provider{};
  provider.source.ptr = body;
  provider.read_callback = body_from_queue;
  return nghttp2_submit_request(h2_.get(), nullptr, nva, count, &provider, nullptr);
}

void Client::resume(int32_t stream_id) {
  if (h2_ != nullptr && stream_id > 0) nghttp2_session_resume_data(h2_.get(), stream_id);
}

void Client::consume(int32_t stream_id, size_t n) {
  if (h2_ != nullptr && stream_id > 0 && n > 0) nghttp2_session_consume_stream(h2_.get(), stream_id, n);
}

void Client::reset(int32_t stream_id, uint32_t code) {
  if (h2_ != nullptr && stream_id > 0) nghttp2_submit_rst_stream(h2_.get(), NGHTTP2_FLAG_NONE, stream_id, code);
}

}  // namespace vc::h2
