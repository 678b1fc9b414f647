#include "layer_stream.h"

#include <boost/asio/post.hpp>

#include <cstring>
#include <deque>

namespace vc::alt {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 65536;
// No more is read from below while this much waits for the layers.
constexpr std::size_t kInboxCap = 4 * kReadSize;

struct PipeState {
  Bytes inbox;
  std::size_t inbox_pos = 0;
  Bytes outbox;
  bool eof = false;
  bool failed = false;
};

// The bottom of the native stack: bytes from and for the stream below.
class PipeLayer final : public LayerBase<PipeLayer> {
 public:
  explicit PipeLayer(PipeState* state) : state_(state) { bind_optional(); }
  ssize_t read(uint8_t* buf, size_t cap);
  ssize_t write(const uint8_t* bytes, size_t len);
  int flush();

 private:
  PipeState* state_;
};

ssize_t PipeLayer::read(uint8_t* buf, size_t cap) {
  std::size_t have = state_->inbox.size() - state_->inbox_pos;
  if (have == 0) return state_->eof || state_->failed ? -1 : 0;
  std::size_t n = std::min(have, cap);
  std::memcpy(buf, state_->inbox.data() + state_->inbox_pos, n);
  state_->inbox_pos += n;
  if (state_->inbox_pos == state_->inbox.size()) {
    state_->inbox.clear();
    state_->inbox_pos = 0;
  }
  return static_cast<ssize_t>(n);
}

ssize_t PipeLayer::write(const uint8_t* bytes, size_t len) {
  if (state_->failed) return -1;
  state_->outbox.insert(state_->outbox.end(), bytes, bytes + len);
  return static_cast<ssize_t>(len);
}

int PipeLayer::flush() { return static_cast<int>(std::min<std::size_t>(state_->outbox.size(), 0x7fffffff)); }

class LayerCore final : public std::enable_shared_from_this<LayerCore> {
 public:
  LayerCore(ByteStreamPtr inner, std::string domain) : inner_(std::move(inner)), domain_(std::move(domain)) {}
  ~LayerCore() { top_.reset(); }

  bool build(const LayerBuilder& builder) {
    auto* layer = new (std::nothrow) PipeLayer(&state_);
    if (layer == nullptr) return false;
    vc_stream_t* pipe = layer->record();
    vc_stream_t* top = builder(pipe);
    if (top == nullptr) {
      pipe->close(pipe);
      return false;
    }
    top_.reset(top);
    return true;
  }

  void wait_ready(std::function<void(std::optional<Error>)> done) {
    ready_ = std::move(done);
    step();
  }

  void read_some(std::span<std::uint8_t> buf, ReadDone done) {
    read_buf_ = buf;
    read_done_ = std::move(done);
    step();
  }

  void write_all(std::span<const std::uint8_t> data, WriteDone done) {
    write_data_ = data;
    write_done_ = std::move(done);
    step();
  }

  void shutdown_write() {
    shutdown_pending_ = true;
    step();
  }

  // Pending operations complete with an error, as the contract says; their
  // callbacks (which may hold this stream's owner) are released.
  void close() {
    if (closed_) return;
    closed_ = true;
    inner_->close();
    Error e = error("closed");
    if (read_done_) asio::post(executor(), [done = std::move(read_done_), e] { done(e, 0); });
    if (write_done_) asio::post(executor(), [done = std::move(write_done_), e] { done(e); });
    if (ready_) asio::post(executor(), [done = std::move(ready_), e] { done(e); });
    read_done_ = nullptr;
    write_done_ = nullptr;
    ready_ = nullptr;
  }

  asio::any_io_executor executor() { return inner_->executor(); }

 private:
  Error error(const std::string& text) const { return Error{domain_, -1, text}; }

  // Calls the layers for every waiting operation, then moves bytes.
  void step() {
    if (closed_) return;
    if (top_->poll != nullptr) top_->poll(top_.get());
    if (ready_) {
      int r = top_->handshake != nullptr ? top_->handshake(top_.get()) : 0;
      if (r == 0) {
        auto done = std::move(ready_);
        ready_ = nullptr;
        asio::post(executor(), [done = std::move(done)] { done(std::nullopt); });
      } else if (r != VC_IO_PENDING) {
        auto done = std::move(ready_);
        ready_ = nullptr;
        asio::post(executor(), [done = std::move(done), e = error(inner_error_ ? inner_error_->text : "handshake failed")] {
          done(e);
        });
        return;
      }
    }
    if (read_done_) {
      ssize_t n = top_->read(top_.get(), read_buf_.data(), read_buf_.size());
      if (n != 0) {
        auto done = std::move(read_done_);
        read_done_ = nullptr;
        std::optional<Error> e;
        std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0 && !(state_.eof && !inner_error_)) e = inner_error_ ? *inner_error_ : error("read failed");
        asio::post(executor(), [done = std::move(done), e, got] { done(e, got); });
      }
    }
    if (write_done_) {
      while (!write_data_.empty()) {
        ssize_t n = top_->write(top_.get(), write_data_.data(), write_data_.size());
        if (n < 0) {
          auto done = std::move(write_done_);
          write_done_ = nullptr;
          asio::post(executor(), [done = std::move(done), e = error("write failed")] { done(e); });
          break;
        }
        if (n == 0) break;
        write_data_ = write_data_.subspan(static_cast<std::size_t>(n));
      }
    }
    int queued = top_->flush != nullptr ? top_->flush(top_.get()) : 0;
    if (queued < 0 && write_done_) {
      auto done = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(executor(), [done = std::move(done), e = error("write failed")] { done(e); });
    }
    push_out();
    // A write is done once the layers took it and everything is below.
    if (write_done_ && write_data_.empty() && queued == 0 && state_.outbox.empty() && !writing_) {
      auto done = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(executor(), [done = std::move(done)] { done(std::nullopt); });
    }
    if (shutdown_pending_ && !write_done_ && queued <= 0 && state_.outbox.empty() && !writing_) {
      shutdown_pending_ = false;
      inner_->shutdown_write();
    }
    // Reading below goes on while somebody waits on the layers.
    if ((read_done_ || write_done_ || ready_) && !reading_ && !state_.eof &&
        state_.inbox.size() - state_.inbox_pos < kInboxCap)
      pull_in();
  }

  void push_out() {
    if (writing_ || state_.outbox.empty()) return;
    writing_ = true;
    sending_ = std::move(state_.outbox);
    state_.outbox.clear();
    auto self = shared_from_this();
    inner_->write_all(sending_, [self](std::optional<Error> e) {
      self->writing_ = false;
      if (e) {
        self->state_.failed = true;
        self->inner_error_ = e;
      }
      self->step();
    });
  }

  void pull_in() {
    reading_ = true;
    chunk_.resize(kReadSize);
    auto self = shared_from_this();
    inner_->read_some(chunk_, [self](std::optional<Error> e, std::size_t n) {
      self->reading_ = false;
      if (e || n == 0) {
        self->state_.eof = true;
        if (e) self->inner_error_ = e;
      } else {
        self->state_.inbox.insert(self->state_.inbox.end(), self->chunk_.begin(),
                                  self->chunk_.begin() + static_cast<std::ptrdiff_t>(n));
      }
      self->step();
    });
  }

  ByteStreamPtr inner_;
  std::string domain_;
  PipeState state_;
  StreamPtr top_;
  std::function<void(std::optional<Error>)> ready_;
  std::span<std::uint8_t> read_buf_;
  ReadDone read_done_;
  std::span<const std::uint8_t> write_data_;
  WriteDone write_done_;
  Bytes chunk_, sending_;
  std::optional<Error> inner_error_;
  bool reading_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool shutdown_pending_ = false;
};

class LayerHandle final : public ByteStream {
 public:
  explicit LayerHandle(std::shared_ptr<LayerCore> core) : core_(std::move(core)) {}
  ~LayerHandle() override { core_->close(); }
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override { core_->read_some(buf, std::move(done)); }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    core_->write_all(data, std::move(done));
  }
  void shutdown_write() override { core_->shutdown_write(); }
  void close() override { core_->close(); }
  asio::any_io_executor executor() override { return core_->executor(); }

 private:
  std::shared_ptr<LayerCore> core_;
};

}  // namespace

void layer_connect(ByteStreamPtr inner, const LayerBuilder& build, std::string domain,
                   std::function<void(std::optional<Error>, ByteStreamPtr)> ready) {
  auto executor = inner->executor();
  auto core = std::make_shared<LayerCore>(std::move(inner), domain);
  if (!core->build(build)) {
    core->close();
    asio::post(executor, [ready = std::move(ready), domain] {
      ready(Error{domain, -1, "Cannot build the transport layers"}, nullptr);
    });
    return;
  }
  core->wait_ready([core, ready = std::move(ready)](std::optional<Error> e) mutable {
    if (e) {
      core->close();
      return ready(std::move(e), nullptr);
    }
    ready(std::nullopt, std::make_unique<LayerHandle>(std::move(core)));
  });
}

}  // namespace vc::alt
