// Sends the download half of busy local-proxy sessions to their clients on a
// thread of its own, so that the kernel's work for that send (the copy into
// the client's socket and waking the client, on loopback) runs beside the
// loop thread's reading and decrypting instead of after it.
//
// The loop thread reads into a channel's chunk, submits it, and reads on
// into the next free chunk; a channel has a fixed number of chunks, so at
// most that many bytes are in flight. When none is free the loop stops
// reading upstream; the writer posts back once one is (through the post
// function, which runs the channel's callback on the loop thread). Chunks
// leave in the order they were submitted. Errors of the send, and the end of
// the stream once every byte left (a write shutdown), are posted back the
// same way. The channel owns the client's descriptor from open on: it is
// closed when both sides have let go, never while the writer sends on it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace vc {

// Whether a download arriving over the TCP socket `upstream_fd` gains from
// sending to its client on the writer thread. Over a path whose shortest
// round trip is long (kPacedRoundTripUs or more) its bytes come a window per
// round trip and the loop waits between them: the sends overlap nothing, and
// each burst pays a hand-over between the threads. Over a short path (the
// same host, a LAN) the loop's reading and the client's sends overlap. True
// when the socket has no round trip to tell (not TCP, none measured yet).
constexpr uint32_t kPacedRoundTripUs = 1000;
bool client_writer_pays_off(int upstream_fd);
bool client_writer_pays_off_at(uint32_t min_round_trip_us);

class ClientWriter {
 public:
  // Hands a task to the loop thread; false when it was dropped.
  using Post = std::function<bool(std::function<void()>)>;

  class Channel {
   public:
    ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Loop thread. A free chunk to read into (its size in *capacity), or
    // null while every chunk is in flight: the callback then runs once one
    // comes back.
    uint8_t* free_chunk(size_t* capacity);
    // Loop thread: queues the first `length` bytes of the chunk free_chunk
    // gave (0 gives it back unsent).
    void submit(size_t length);
    // Loop thread: shuts the client's sending side once every queued byte
    // has left; the callback runs when that happened.
    void finish();
    // Loop thread: the writer drops what is queued and the callback never
    // runs again.
    void detach();

    // Any thread. The errno of a failed send, or 0.
    int error() const;
    // Nothing queued or being sent.
    bool drained() const;
    // The shutdown asked by finish() happened.
    bool finished() const;
    // Bytes queued or being sent.
    size_t in_flight() const;
    int fd() const { return fd_.get(); }

   private:
    friend class ClientWriter;
    struct Chunk {
      std::unique_ptr<uint8_t[]> bytes;
      size_t length = 0;
    };
    Channel(ClientWriter& owner, size_t chunk_size, std::function<void()> on_progress);

    ClientWriter& owner_;
    UniqueFd fd_;  // set once by open
    const size_t chunk_size_;
    const std::function<void()> on_progress_;  // runs on the loop thread only
    std::weak_ptr<Channel> self_;
    std::atomic<bool> detached_flag_{false};  // detached_, for posted tasks

    // Guarded by owner_.mutex_.
    std::deque<Chunk> queue_;
    std::vector<Chunk> free_;
    Chunk lent_;  // handed to the loop by free_chunk
    size_t queued_bytes_ = 0;
    bool loop_waiting_ = false;
    bool end_asked_ = false;
    bool end_done_ = false;
    bool detached_ = false;
    bool listed_ = false;  // in the writer's work list
    int error_ = 0;

    // The writer thread's own.
    Chunk sending_;
    size_t sent_ = 0;
    bool blocked_ = false;  // waiting for the socket to take more
  };
  using ChannelPtr = std::shared_ptr<Channel>;

  explicit ClientWriter(Post post);
  // Stops the thread; queued bytes are dropped.
  ~ClientWriter();
  ClientWriter(const ClientWriter&) = delete;
  ClientWriter& operator=(const ClientWriter&) = delete;

  // Loop thread. A channel over the client's descriptor with `chunks`
  // chunks of `chunk_size` bytes; it takes the descriptor only on success.
  // Null when the thread or the memory is not there.
  ChannelPtr open(UniqueFd& fd, size_t chunk_size, int chunks, std::function<void()> on_progress);

 private:
  void run();
  // Sends what the channel has; false once the channel leaves the work list.
  bool serve(const ChannelPtr& ch, bool writable);
  void post_progress(const ChannelPtr& ch);
  // With mutex_ held: puts the channel on the work list; true when the
  // writer must be woken for it.
  bool list_locked(Channel& ch);
  void notify();

  Post post_;
  mutable std::mutex mutex_;
  std::vector<ChannelPtr> work_;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  UniqueFd wake_fd_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace vc
