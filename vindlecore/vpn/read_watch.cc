#include "vpn/read_watch.h"

#include "loop/loop.h"

namespace vc::vpn {

ReadWatch::ReadWatch(vc_loop_t* loop, int fd) : loop_(loop), fd_(fd), watch_(std::make_unique<vc_io_watch_t>()) {}

std::unique_ptr<ReadWatch> ReadWatch::start(vc_loop_t* loop, int fd, void* ctx, ReadHandler handler) {
  if (loop == nullptr || fd < 0) return nullptr;
  std::unique_ptr<ReadWatch> w(new ReadWatch(loop, fd));
  w->watch_->ctx = ctx;
  w->watch_->fd = fd;
  w->watch_->handler = handler;
  vc_loop_watch_fd(loop, fd, VC_FILTER_READ, w->watch_.get());
  return w;
}

ReadWatch::~ReadWatch() { vc_loop_unwatch_fd(loop_, fd_, VC_FILTER_READ); }

}  // namespace vc::vpn
