// A descriptor watched for reading on an engine's loop for as long as the
// watch lives: the tunnels and devices hold one per socket they read.
#pragma once

#include <stdint.h>

#include <memory>

typedef struct vc_loop vc_loop_t;
typedef struct vc_io_watch vc_io_watch_t;

namespace vc::vpn {

using ReadHandler = void (*)(vc_io_watch_t* watch, int32_t readable, int32_t writable, int32_t filter);

class ReadWatch {
 public:
  // The loop calls `handler` with a watch whose ctx is `ctx` while `fd` is
  // readable. Null when there is no loop or no descriptor.
  static std::unique_ptr<ReadWatch> start(vc_loop_t* loop, int fd, void* ctx, ReadHandler handler);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

 private:
  ReadWatch(vc_loop_t* loop, int fd);

  vc_loop_t* loop_;
  int fd_;
  std::unique_ptr<vc_io_watch_t> watch_;
};

}  // namespace vc::vpn
