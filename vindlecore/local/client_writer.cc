#include "local/client_writer.h"

#include <errno.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

namespace vc {
namespace {

// Chunks one channel may send in a row while others wait.
constexpr int kChunksPerTurn = 2;

}  // namespace

bool client_writer_pays_off_at(uint32_t min_round_trip_us) {
  // ~0 before the first measurement; 0 from a kernel that keeps none.
  if (min_round_trip_us == 0 || min_round_trip_us == ~uint32_t{0}) return true;
  return min_round_trip_us < kPacedRoundTripUs;
}

bool client_writer_pays_off(int upstream_fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (upstream_fd < 0 || ::getsockopt(upstream_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
    return true;
  return client_writer_pays_off_at(info.tcpi_min_rtt);
}

// ---- the loop thread's side of a channel -------------------------------------

ClientWriter::Channel::Channel(ClientWriter& owner, size_t chunk_size, std::function<void()> on_progress)
    : owner_(owner), chunk_size_(chunk_size), on_progress_(std::move(on_progress)) {}

uint8_t* ClientWriter::Channel::free_chunk(size_t* capacity) {
  std::lock_guard lock(owner_.mutex_);
  if (!lent_.bytes) {
    if (free_.empty()) {
      loop_waiting_ = true;
      return nullptr;
    }
    lent_ = std::move(free_.back());
    free_.pop_back();
  }
  loop_waiting_ = false;
  *capacity = chunk_size_;
  return lent_.bytes.get();
}

void ClientWriter::Channel::submit(size_t length) {
  bool wake = false;
  {
    std::lock_guard lock(owner_.mutex_);
    if (!lent_.bytes || length == 0) return;
    if (detached_ || error_ != 0 || end_asked_) {
      free_.push_back(std::move(lent_));
      return;
    }
    lent_.length = length > chunk_size_ ? chunk_size_ : length;
    queued_bytes_ += lent_.length;
    queue_.push_back(std::move(lent_));
    lent_ = Chunk{};
    wake = owner_.list_locked(*this);
  }
  if (wake) owner_.notify();
}

void ClientWriter::Channel::finish() {
  bool wake = false;
  {
    std::lock_guard lock(owner_.mutex_);
    if (end_asked_ || detached_) return;
    end_asked_ = true;
    wake = owner_.list_locked(*this);
  }
  if (wake) owner_.notify();
}

void ClientWriter::Channel::detach() {
  {
    std::lock_guard lock(owner_.mutex_);
    if (detached_) return;
    detached_ = true;
    detached_flag_.store(true, std::memory_order_release);
    queue_.clear();
    queued_bytes_ = 0;
    owner_.list_locked(*this);
  }
  // Also when it was listed: the writer may be waiting on this socket.
  owner_.notify();
}

int ClientWriter::Channel::error() const {
  std::lock_guard lock(owner_.mutex_);
  return error_;
}

bool ClientWriter::Channel::drained() const {
  std::lock_guard lock(owner_.mutex_);
  return queued_bytes_ == 0;
}

bool ClientWriter::Channel::finished() const {
  std::lock_guard lock(owner_.mutex_);
  return end_done_;
}

size_t ClientWriter::Channel::in_flight() const {
  std::lock_guard lock(owner_.mutex_);
  return queued_bytes_;
}

// ---- the writer ----------------------------------------------------------------

ClientWriter::ClientWriter(Post post) : post_(std::move(post)) {}

ClientWriter::~ClientWriter() {
  if (started_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    notify();
    thread_.join();
  }
}

ClientWriter::ChannelPtr ClientWriter::open(UniqueFd& fd, size_t chunk_size, int chunks,
                                            std::function<void()> on_progress) {
  if (!fd || chunk_size == 0 || chunks < 1 || !post_) return nullptr;
  if (!started_) {
    wake_fd_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_fd_) return nullptr;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      wake_fd_ = UniqueFd();
      return nullptr;
    }
    started_ = true;
  }
  ChannelPtr ch(new (std::nothrow) Channel(*this, chunk_size, std::move(on_progress)));
  if (!ch) return nullptr;
  try {
    ch->free_.resize(static_cast<size_t>(chunks));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (Channel::Chunk& c : ch->free_) {
    c.bytes.reset(new (std::nothrow) uint8_t[chunk_size]);
    if (!c.bytes) return nullptr;
  }
  // Taken only now that nothing can fail.
  ch->fd_ = std::move(fd);
  ch->self_ = ch;
  return ch;
}

bool ClientWriter::list_locked(Channel& ch) {
  if (ch.listed_) return false;
  ChannelPtr strong = ch.self_.lock();
  if (!strong) return false;
  ch.listed_ = true;
  work_.push_back(std::move(strong));
  return true;
}

void ClientWriter::notify() {
  uint64_t one = 1;
  if (wake_fd_) (void)!::write(wake_fd_.get(), &one, sizeof one);
}

void ClientWriter::post_progress(const ChannelPtr& ch) {
  post_([ch] {
    if (!ch->detached_flag_.load(std::memory_order_acquire) && ch->on_progress_) ch->on_progress_();
  });
}

bool ClientWriter::serve(const ChannelPtr& ch, bool writable) {
  Channel& c = *ch;
  {
    std::lock_guard lock(mutex_);
    if (c.detached_ || c.error_ != 0) {
      c.sending_ = Channel::Chunk{};
      c.listed_ = false;
      return false;
    }
  }
  if (c.blocked_ && !writable) return true;
  c.blocked_ = false;
  for (int turn = 0; turn < kChunksPerTurn;) {
    if (!c.sending_.bytes) {
      bool shut_now = false;
      {
        std::lock_guard lock(mutex_);
        if (c.queue_.empty()) {
          if (!c.end_asked_ || c.end_done_) {
            c.listed_ = false;
            return false;
          }
          shut_now = true;
        } else {
          c.sending_ = std::move(c.queue_.front());
          c.queue_.pop_front();
          c.sent_ = 0;
        }
      }
      if (shut_now) {
        ::shutdown(c.fd_.get(), SHUT_WR);
        {
          std::lock_guard lock(mutex_);
          c.end_done_ = true;
          c.listed_ = false;
        }
        post_progress(ch);
        return false;
      }
    }
    ssize_t n = ::send(c.fd_.get(), c.sending_.bytes.get() + c.sent_, c.sending_.length - c.sent_, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent_ += static_cast<size_t>(n);
      if (c.sent_ < c.sending_.length) continue;
      bool wake_loop = false;
      {
        std::lock_guard lock(mutex_);
        // A detach in the meantime already forgot the count.
        c.queued_bytes_ -= std::min(c.queued_bytes_, c.sending_.length);
        c.sending_.length = 0;
        c.free_.push_back(std::move(c.sending_));
        c.sending_ = Channel::Chunk{};
        wake_loop = c.loop_waiting_;
        c.loop_waiting_ = false;
      }
      if (wake_loop) post_progress(ch);
      ++turn;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      c.blocked_ = true;
      return true;
    }
    int err = n < 0 && errno != 0 ? errno : EIO;
    {
      std::lock_guard lock(mutex_);
      c.error_ = err;
      c.queue_.clear();
      c.queued_bytes_ = 0;
      c.listed_ = false;
    }
    c.sending_ = Channel::Chunk{};
    post_progress(ch);
    return false;
  }
  return true;
}

void ClientWriter::run() {
  std::vector<ChannelPtr> active;
  std::vector<pollfd> fds;
  std::vector<size_t> polled;  // index into active of fds[i + 1]
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      for (ChannelPtr& ch : work_) active.push_back(std::move(ch));
      work_.clear();
    }
    fds.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
    polled.clear();
    bool busy = false;
    for (size_t i = 0; i < active.size(); ++i) {
      if (active[i]->blocked_) {
        fds.push_back(pollfd{active[i]->fd_.get(), POLLOUT, 0});
        polled.push_back(i);
      } else {
        busy = true;
      }
    }
    // A channel that ran out of its turn: look at the sockets without waiting.
    if (::poll(fds.data(), fds.size(), busy ? 0 : -1) < 0)
      for (pollfd& p : fds) p.revents = 0;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wake_fd_.get(), &count, sizeof count);
    }
    std::vector<bool> writable(active.size(), false);
    for (size_t k = 0; k < polled.size(); ++k) {
      // An error or hang-up shows in the next send.
      if (fds[k + 1].revents != 0) writable[polled[k]] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < active.size(); ++i) {
      if (serve(active[i], writable[i])) active[kept++] = std::move(active[i]);
    }
    active.resize(kept);
  }
  // Stopping: what is queued stays unsent; the channels let go here.
  std::lock_guard lock(mutex_);
  for (ChannelPtr& ch : active) ch->listed_ = false;
  for (ChannelPtr& ch : work_) ch->listed_ = false;
  work_.clear();
  active.clear();
}

}  // namespace vc
