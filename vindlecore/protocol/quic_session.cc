#include "protocol/quic_session.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"

namespace vc::quicproxy {

namespace {

std::map<std::string, QuicSession*>& table() {
  static std::map<std::string, QuicSession*> t;
  return t;
}
std::vector<QuicSession*>& all() {
  static std::vector<QuicSession*> a;
  return a;
}

constexpr int kMaxGiveUps = 2;

}  // namespace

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

QuicSession::QuicSession(vc_stream_t* transport, std::string key, const char* tag)
    : transport_(transport), quic_(quic::QuicTransport::from(transport)), key_(std::move(key)), tag_(tag) {
  quic_->set_handler(this);
  quic_->set_driver([this] { drive(); });
  table()[key_] = this;
  all().push_back(this);
}

QuicSession::~QuicSession() {
  vc_logf(2, "[%s] session destroying", tag_);
  auto it = table().find(key_);
  if (it != table().end() && it->second == this) table().erase(it);
  std::erase(all(), this);
  quic_->set_handler(nullptr);
  quic_->set_driver(nullptr);
  transport_.reset();
}

QuicSession* QuicSession::find(const std::string& key) {
  auto it = table().find(key);
  return it != table().end() && it->second->usable() ? it->second : nullptr;
}

int QuicSession::count() { return static_cast<int>(all().size()); }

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
  auto it = table().find(key_);
  if (it != table().end() && it->second == this) table().erase(it);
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
  vc_stream_t* r = f->flow_record();
  if (r->wake_fn != nullptr) r->wake_fn(r->wake_arg);
}

void QuicSession::wake_all() {
  for_each_flow([this](SessionFlow* f) { wake(f); });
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
    vc_logf(3, "[%s] data on stream %lld that no flow owns — dropped", tag_, static_cast<long long>(id));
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
