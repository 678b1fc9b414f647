#include "protocol/quic_session.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/log.h"

namespace vc::quicproxy {

namespace {

constexpr int kMaxGiveUps = 2;

}  // namespace

Pool::~Pool() {
  for (QuicSession* s : all_) s->pool_ = nullptr;
}

QuicSession* Pool::find(const std::string& key) const {
  auto it = shared_.find(key);
  return it != shared_.end() && it->second->usable() ? it->second : nullptr;
}

size_t Pool::forget_shared() {
  std::vector<QuicSession*> shared;
  for (auto& [key, session] : shared_) shared.push_back(session);
  for (QuicSession* s : shared) s->give_up("network changed");
  return shared.size();
}

Pool& thread_pool() {
  thread_local Pool pool;
  return pool;
}

void RxBuffer::append(const uint8_t* data, size_t length) {
  if (length == 0) return;
  if (pos_ > 0 && pos_ == bytes_.size()) {
    bytes_.clear();
    pos_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + length);
}

void RxBuffer::consume(size_t n) {
  pos_ += std::min(n, size());
  if (pos_ == bytes_.size()) {
    bytes_.clear();
    pos_ = 0;
  } else if (pos_ > (1u << 20) && pos_ * 2 > bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(pos_));
    pos_ = 0;
  }
}

namespace {
constexpr size_t kMaxUnacked = 4u << 20;
constexpr size_t kMaxEarlyBytes = 1u << 20;
}  // namespace

int FlowStream::open(const std::vector<uint8_t>& header) {
  if (id_ >= 0) return 1;
  int64_t id = -1;
  int rv = session_->conn().open_bidi(&id);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return 0;
  if (rv != 0) return rv;
  id_ = id;
  session_->bind_stream(id_, flow_);
  quic::QuicConnection& c = session_->conn();
  c.send(id_, header.data(), header.size(), false);
  if (!early_.empty()) c.send(id_, early_.data(), early_.size(), false);
  early_.clear();
  early_.shrink_to_fit();
  if (fin_wanted_ && !fin_sent_) {
    c.send(id_, nullptr, 0, true);
    fin_sent_ = true;
  }
  session_->kick();
  return 1;
}

ssize_t FlowStream::write(const uint8_t* bytes, size_t length) {
  if (fin_wanted_ || reset_) return VC_IO_WRITE_CLOSED;
  if (id_ < 0) {
    if (early_.size() + length > kMaxEarlyBytes) return 0;
    early_.insert(early_.end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }
  if (session_->conn().unacked(id_) > kMaxUnacked) {
    flow_->write_blocked = true;
    return 0;
  }
  session_->conn().send(id_, bytes, length, false);
  session_->kick();
  return static_cast<ssize_t>(length);
}

void FlowStream::shutdown_write() {
  if (fin_wanted_) return;
  fin_wanted_ = true;
  if (id_ >= 0 && !fin_sent_) {
    session_->conn().send(id_, nullptr, 0, true);
    fin_sent_ = true;
    session_->kick();
  }
}

size_t FlowStream::pending() const { return id_ >= 0 ? session_->conn().unacked(id_) : early_.size(); }

int FlowStream::flush_result() const {
  size_t n = pending();
  return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

void FlowStream::consume(size_t n) {
  n = std::min(n, rx_.size());
  if (n == 0) return;
  rx_.consume(n);
  session_->conn().consume(id_, n);
  session_->kick();
}

ssize_t FlowStream::read(uint8_t* buffer, size_t capacity) {
  size_t n = std::min(rx_.size(), capacity);
  if (n == 0) return rx_fin_ || reset_ ? VC_IO_FAILED : 0;
  std::memcpy(buffer, rx_.data(), n);
  consume(n);
  if (rx_.size() > 0) session_->transport().hurry();
  return static_cast<ssize_t>(n);
}

void FlowStream::on_data(const uint8_t* data, size_t length, bool fin) {
  rx_.append(data, length);
  if (fin) rx_fin_ = true;
}

void FlowStream::on_closed(uint64_t app_error) {
  if (app_error != 0) reset_ = true;
  rx_fin_ = true;
}

void FlowStream::release() {
  if (id_ < 0 || session_->failed()) return;
  quic::QuicConnection& c = session_->conn();
  if (!fin_sent_) c.send(id_, nullptr, 0, true);
  if (!rx_fin_) ngtcp2_conn_shutdown_stream_read(c.raw(), id_, 0);
  // Unread bytes return their credit so the connection's window stays whole.
  if (rx_.size() > 0) c.consume(id_, rx_.size());
  fin_sent_ = true;
  rx_fin_ = true;
}

QuicSession::QuicSession(Pool* pool, vc_stream_t* transport, std::string key, const char* tag)
    : pool_(pool != nullptr ? pool : &thread_pool()),
      transport_(transport),
      quic_(quic::QuicTransport::from(transport)),
      key_(std::move(key)),
      tag_(tag) {
  quic_->set_handler(this);
  quic_->set_driver([this] { drive(); });
  pool_->shared_[key_] = this;
  pool_->all_.push_back(this);
}

void QuicSession::leave_table() {
  if (pool_ == nullptr) return;
  auto it = pool_->shared_.find(key_);
  if (it != pool_->shared_.end() && it->second == this) pool_->shared_.erase(it);
}

QuicSession::~QuicSession() {
  vc_logf(2, "[%s] session destroying", tag_);
  leave_table();
  if (pool_ != nullptr) std::erase(pool_->all_, this);
  quic_->set_handler(nullptr);
  quic_->set_driver(nullptr);
  transport_.reset();
}

std::string session_key(std::string_view kind, const char* server, uint16_t port, std::string_view rest) {
  std::string key(kind);
  key.append("\n").append(server).append("\n").append(std::to_string(port)).append("\n").append(rest);
  return key;
}

bool QuicSession::attached(SessionFlow* f) const { return std::find(flows_.begin(), flows_.end(), f) != flows_.end(); }

void QuicSession::attach(SessionFlow* f) { flows_.push_back(f); }

void QuicSession::detach(SessionFlow* f) {
  std::erase(flows_, f);
  for (auto it = by_stream_.begin(); it != by_stream_.end();) it = it->second == f ? by_stream_.erase(it) : std::next(it);
  vc_logf(1, "[%s] close stream (ref_count now %d)", tag_, static_cast<int>(flows_.size()));
  if (flows_.empty() && depth_ == 0) {
    delete this;
    return;
  }
  kick();
}

void QuicSession::give_up(const char* why) {
  if (!shared_) return;
  ++give_ups_;
  vc_logf(3, "[%s] dropping shared session (%s); the next flow builds a fresh QUIC connection", tag_, why);
  if (give_ups_ > kMaxGiveUps) vc_logf(4, "[%s] reconnect gave up after max tries", tag_);
  shared_ = false;
  leave_table();
}

void QuicSession::fail(const char* why) {
  if (failed_) return;
  failed_ = true;
  vc_logf(3, "[%s] session failed: %s", tag_, why);
  give_up(why);
  for (SessionFlow* f : flows_) f->on_session_failed();
  wake_all();
}

void QuicSession::wake(SessionFlow* f) {
  wake_owner(*f->flow_record());
}

void QuicSession::wake_all() {
  for_each_flow([this](SessionFlow* f) { wake(f); });
}

void QuicSession::flows_ready() {
  for_each_flow([](SessionFlow* f) { f->on_ready(); });
  wake_all();
}

int QuicSession::handshake_step() {
  int state = quic_->handshake_state();
  if (state < 0) {
    vc_logf(4, "[%s] QUIC handshake failed", tag_);
    fail("QUIC handshake failed");
  }
  return state;
}

void QuicSession::kick() {
  if (depth_ == 0) quic_->send_pending();
}

void QuicSession::drive() {
  Guard g(this);
  quic_->drive();
  step();
  if (quic_->broken() && !failed_) {
    if (quic_->handshake_state() < 0 && !quic_->connected()) fail("QUIC handshake failed");
    else fail("connection lost");
  }
  quic_->drive();
  for_each_flow([this](SessionFlow* f) {
    if (!f->write_blocked) return;
    f->write_blocked = false;
    wake(f);
  });
}

bool QuicSession::on_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) {
  auto it = by_stream_.find(id);
  if (it != by_stream_.end()) {
    SessionFlow* f = it->second;
    f->on_data(data, length, fin);
    wake(f);
    return true;
  }
  return on_other_stream_data(id, data, length, fin);
}

bool QuicSession::on_other_stream_data(int64_t id, const uint8_t*, size_t length, bool) {
  if (length > 0)
    vc_logf(1, "[%s] data on stream %lld that no flow owns — dropped", tag_, static_cast<long long>(id));
  conn().consume(id, length);
  return true;
}

void QuicSession::on_stream_close(int64_t id, uint64_t app_error) {
  if ((id & 0x3) == 0) ngtcp2_conn_extend_max_streams_bidi(conn().raw(), 1);
  else if ((id & 0x3) == 3 || (id & 0x3) == 2) ngtcp2_conn_extend_max_streams_uni(conn().raw(), 1);
  auto it = by_stream_.find(id);
  if (it == by_stream_.end()) {
    on_other_stream_close(id, app_error);
    return;
  }
  SessionFlow* f = it->second;
  by_stream_.erase(it);
  f->on_closed(app_error);
  wake(f);
}

}  // namespace vc::quicproxy
