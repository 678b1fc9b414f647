#include "vpn/read_watch.h"

#include "loop/loop.h"
#include "vpn/vpn_stack.h"

namespace vc::vpn {

ReadWatch::ReadWatch(vc_loop_t* loop, int fd, void* owner, Ready ready)
    : loop_(loop), fd_(fd), owner_(owner), ready_(ready), watch_(std::make_unique<vc_io_watch_t>()) {}

std::unique_ptr<ReadWatch> ReadWatch::start(vc_loop_t* loop, int fd, void* owner, Ready ready) {
  if (loop == nullptr || fd < 0) return nullptr;
  std::unique_ptr<ReadWatch> w(new ReadWatch(loop, fd, owner, ready));
  w->watch_->ctx = w.get();
  w->watch_->fd = fd;
  w->watch_->handler = &ReadWatch::on_readable;
  vc_loop_watch_fd(loop, fd, VC_FILTER_READ, w->watch_.get());
  return w;
}

void ReadWatch::on_readable(vc_io_watch_t* watch, int32_t, int32_t, int32_t) {
  auto* self = static_cast<ReadWatch*>(watch->ctx);
  StackTurn turn;
  self->ready_(self->owner_);
}

ReadWatch::~ReadWatch() { vc_loop_unwatch_fd(loop_, fd_, VC_FILTER_READ); }

}  // namespace vc::vpn
