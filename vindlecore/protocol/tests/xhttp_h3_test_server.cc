#include "protocol/tests/xhttp_h3_test_server.h"

#include <nghttp3/nghttp3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "transport/quic/tests/h3_server.h"
#include "transport/tests/request_heads.h"

namespace vc::testing {

namespace {

struct Tunnel {
  int64_t get = -1, post = -1;
  std::string in;                  // upload bytes not handled yet
  bool answered = false;           // the VLESS response header went out
  bool upload_ended = false;
  size_t pushed = 0;               // push mode
  std::deque<std::string> down;    // download chunks, the front one partly handed out
  size_t handed = 0;               // bytes of down handed to nghttp3, from the front
  uint64_t acked = 0;
};

class Handler final : public QuicServerHandler {
 public:
  Handler(std::shared_ptr<XhttpH3ServerStats> stats, int status, size_t push)
      : stats_(std::move(stats)), status_(status), push_(push) {}
  ~Handler() override {
    if (h3_ != nullptr) nghttp3_conn_del(h3_);
  }

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    conn_ = &c;
    if (!set_up(c)) return;
    if (nghttp3_conn_read_stream(h3_, id, data, n, fin ? 1 : 0) < 0) {
      c.close_connection(0x101);  // H3_GENERAL_PROTOCOL_ERROR
      return;
    }
    write(c);
  }
  void on_stream_close(QuicServerConn& c, int64_t id, uint64_t app_error) override {
    if (h3_ != nullptr) nghttp3_conn_close_stream(h3_, id, app_error);
    write(c);
  }
  void on_tick(QuicServerConn& c) override {
    if (h3_ == nullptr) return;
    if (push_ > 0)
      for (auto& [session, t] : tunnels_)
        if (t.get >= 0 && t.answered) nghttp3_conn_resume_stream(h3_, t.get);
    write(c);
  }

 private:
  bool set_up(QuicServerConn& c) {
    if (h3_ != nullptr) return true;
    nghttp3_callbacks cb{};
    cb.recv_header = &h3_keep_header<Handler, &Handler::heads_>;
    cb.end_headers = &Handler::on_end_headers;
    cb.recv_data = &Handler::on_data;
    cb.end_stream = &Handler::on_end_stream;
    cb.acked_stream_data = &Handler::on_acked;
    h3_ = h3_server_open(c, cb, this);
    return h3_ != nullptr;
  }

  void write(QuicServerConn& c) { h3_server_flush(h3_, c, 256, 16); }

  static std::string session_of(const std::string& path) {
    std::string p = path.substr(0, path.find('?'));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }

  Tunnel* by_stream(int64_t id) {
    auto it = by_stream_.find(id);
    return it == by_stream_.end() ? nullptr : &tunnels_[it->second];
  }

  static nghttp3_nv nv(const char* name, const std::string& value) {
    return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), strlen(name), value.size(),
                      NGHTTP3_NV_FLAG_NONE};
  }

  // The upload so far: once the VLESS request is whole, its response header,
  // then every payload byte, go to the download.
  void handle(Tunnel& t) {
    if (!t.answered) {
      size_t header = vless_header(t.in);
      if (header == 0) return;
      t.in.erase(0, header);
      t.down.emplace_back(std::string("\0\0", 2));
      t.answered = true;
    }
    if (push_ > 0) {
      t.in.clear();
      if (t.get >= 0) nghttp3_conn_resume_stream(h3_, t.get);
      return;
    }
    if (!t.in.empty()) t.down.emplace_back(std::move(t.in));
    t.in.clear();
    if (t.get >= 0) nghttp3_conn_resume_stream(h3_, t.get);
  }


  static int on_end_headers(nghttp3_conn* h3, int64_t id, int, void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    auto& h = self->heads_[id];
    const std::string method = h[":method"], path = h[":path"];
    {
      std::lock_guard lock(self->stats_->mutex);
      self->stats_->requests.push_back(method + " " + path);
      for (const char* name : {"user-agent", "content-type"})
        if (h.count(name)) self->stats_->headers.push_back(method + " " + name + ": " + h[name]);
    }
    std::string session = session_of(path);
    Tunnel& t = self->tunnels_[session];
    self->by_stream_[id] = session;
    if (method == "GET") {
      t.get = id;
      static const nghttp3_data_reader reader{&Handler::read_download};
      std::string status = std::to_string(self->status_);
      nghttp3_nv response[] = {nv(":status", status)};
      nghttp3_conn_submit_response(h3, id, response, 1, self->status_ == 200 ? &reader : nullptr);
    } else if (method == "POST") {
      t.post = id;
    }
    if (t.get >= 0 && t.post >= 0) self->stats_->paired.fetch_add(1);
    return 0;
  }

  static int on_data(nghttp3_conn*, int64_t id, const uint8_t* data, size_t n, void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    Tunnel* t = self->by_stream(id);
    if (t == nullptr || t->post != id) return 0;
    t->in.append(reinterpret_cast<const char*>(data), n);
    self->handle(*t);
    return 0;
  }

  static int on_end_stream(nghttp3_conn* h3, int64_t id, void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    Tunnel* t = self->by_stream(id);
    if (t == nullptr || t->post != id) return 0;
    t->upload_ended = true;
    std::string ok = "200";
    nghttp3_nv response[] = {nv(":status", ok)};
    nghttp3_conn_submit_response(h3, id, response, 1, nullptr);
    if (t->get >= 0) nghttp3_conn_resume_stream(h3, t->get);
    return 0;
  }

  static nghttp3_ssize read_download(nghttp3_conn*, int64_t id, nghttp3_vec* vec, size_t count, uint32_t* flags,
                                     void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    Tunnel* t = self->by_stream(id);
    if (t == nullptr) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    }
    if (self->push_ > 0 && t->answered && t->pushed < self->push_ && t->down.size() < 2) {
      // One 64 KiB block at a time, while the client keeps up.
      if (self->conn_ != nullptr && self->conn_->unacked(id) > (4u << 20)) return NGHTTP3_ERR_WOULDBLOCK;
      std::string block(std::min<size_t>(1 << 16, self->push_ - t->pushed), '\0');
      counter_block(t->pushed, reinterpret_cast<uint8_t*>(block.data()), block.size());
      t->pushed += block.size();
      self->stats_->pushed.store(t->pushed);
      t->down.push_back(std::move(block));
    }
    size_t n = 0, skip = t->handed;
    for (auto& chunk : t->down) {
      if (n == count) break;
      if (skip >= chunk.size()) {
        skip -= chunk.size();
        continue;
      }
      vec[n].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
      vec[n].len = chunk.size() - skip;
      t->handed += vec[n].len;
      skip = 0;
      ++n;
    }
    size_t total = 0;
    for (const auto& chunk : t->down) total += chunk.size();
    bool done = self->push_ > 0 ? t->pushed == self->push_ : t->upload_ended && t->in.empty();
    if (done && t->handed == total) *flags |= NGHTTP3_DATA_FLAG_EOF;
    else if (n == 0) return NGHTTP3_ERR_WOULDBLOCK;
    return static_cast<nghttp3_ssize>(n);
  }

  static int on_acked(nghttp3_conn*, int64_t id, uint64_t length, void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    Tunnel* t = self->by_stream(id);
    if (t == nullptr || t->get != id) return 0;
    t->acked += length;
    while (!t->down.empty() && t->acked >= t->down.front().size() && t->handed >= t->down.front().size()) {
      t->acked -= t->down.front().size();
      t->handed -= t->down.front().size();
      t->down.pop_front();
    }
    return 0;
  }

  std::shared_ptr<XhttpH3ServerStats> stats_;
  int status_;
  size_t push_;
  QuicServerConn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  H3Heads heads_;
  std::map<std::string, Tunnel> tunnels_;
  std::map<int64_t, std::string> by_stream_;
};

}  // namespace

void counter_block(size_t offset, uint8_t* out, size_t size) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = (offset + i) / 8;
    std::memcpy(out + i, &v, 8);
  }
}

XhttpH3TestServer::XhttpH3TestServer(const std::string& dir, int download_status, size_t push_bytes) {
  QuicServerOptions options = options_in(dir);  // ALPN h3, the default
  serve(options, [download_status, push_bytes](std::shared_ptr<XhttpH3ServerStats> stats) {
    return std::make_unique<Handler>(stats, download_status, push_bytes);
  });
}

}  // namespace vc::testing
