#include "path_monitor.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vindle::tunnel {

ChangeCoalescer::ChangeCoalescer(Executor& executor, Duration delay, std::function<void()> action)
    : executor_(executor), delay_(delay), action_(std::move(action)) {}

ChangeCoalescer::~ChangeCoalescer() { cancel(); }

void ChangeCoalescer::notify() {
  std::lock_guard lock(state_->mutex);
  if (state_->armed || state_->cancelled) return;
  state_->armed = true;
  std::weak_ptr<State> weak = state_;
  state_->timer = executor_.postAfter(delay_, [this, weak] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard inner(state->mutex);
      if (state->cancelled) return;
      state->armed = false;  // a change from now on arms the next run
    }
    action_();
  });
}

void ChangeCoalescer::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  if (state_->armed) executor_.cancel(state_->timer);
  state_->armed = false;
}

bool isRelevantNetworkChange(const nlmsghdr* header, const NetworkChangeFilter& filter) {
  auto message = netlink::Message::at(header);
  if (!message) return false;
  switch (message->type()) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
      auto info = message->familyHeader<ifinfomsg>();
      if (!info) return false;
      return filter.ignoredIfindex == 0 || info->ifi_index != filter.ignoredIfindex;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
      auto info = message->familyHeader<ifaddrmsg>();
      if (!info) return false;
      return filter.ignoredIfindex == 0 || static_cast<int>(info->ifa_index) != filter.ignoredIfindex;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      auto route = netlink::readRoute(*message);
      if (!route) return false;
      if (filter.ignoredTable != 0 && route->table == filter.ignoredTable) return false;
      if (filter.ignoredIfindex != 0 && route->outputInterface == static_cast<std::uint32_t>(filter.ignoredIfindex))
        return false;
      return true;
    }
    default:
      return false;
  }
}

PathMonitor::PathMonitor(Duration delay, std::function<void()> onChange)
    : coalescer_(queue_, delay, std::move(onChange)) {}

PathMonitor::~PathMonitor() { stop(); }

void PathMonitor::setFilter(NetworkChangeFilter filter) {
  std::lock_guard lock(filterMutex_);
  filter_ = filter;
}

std::error_code PathMonitor::start() {
  if (worker_.running()) return {};
  std::error_code error;
  socket_ = NetlinkSocket::open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                    RTMGRP_IPV6_ROUTE,
                                error);
  if (error) return error;
  return worker_.start([this] { run(); });
}

void PathMonitor::stop() {
  worker_.stop();
  coalescer_.cancel();
  queue_.drain();
}

void PathMonitor::run() {
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {worker_.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t received = ::recv(socket_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0) {
      // ENOBUFS: the kernel dropped notifications; something changed.
      if (errno == ENOBUFS) coalescer_.notify();
      continue;
    }
    NetworkChangeFilter filter;
    {
      std::lock_guard lock(filterMutex_);
      filter = filter_;
    }
    netlink::MessageReader reader(buffer.data(), static_cast<size_t>(received));
    while (auto message = reader.next()) {
      if (isRelevantNetworkChange(message->header(), filter)) {
        coalescer_.notify();
        break;
      }
    }
  }
}

}  // namespace vindle::tunnel
