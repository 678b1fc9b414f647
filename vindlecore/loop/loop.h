// The engine's event loop: one thread, one epoll set (level-triggered), an
// eventfd for wake-ups and a timer heap inside the loop.
//
// A pass waits until the nearest timer is due or a descriptor is ready (with
// no timers and no descriptors it sleeps until woken), dispatches the ready
// descriptors, fires the due timers and then runs the per-pass hooks once,
// in the order they were added. The loop knows no subsystem by name: each
// one registers its descriptors, timers and hooks.
//
// Other threads hand work to the loop with vc_loop_post: a locked queue that
// the loop drains after dispatching the ready descriptors, woken through the
// same eventfd. Tasks run on the loop thread in the order they were posted;
// a task posted by a task runs in the next pass. Tasks still queued when the
// loop is destroyed are dropped without running.
//
// Threads that may outlive the loop's owner (a resolver thread serving every
// loop in the process) keep a link instead: posting or waking through it
// after the loop is destroyed does nothing.
//
// Everything except vc_loop_wake, vc_loop_stop, vc_loop_post and the link
// entries belongs to the loop thread (or to the creating thread before
// vc_loop_run starts and after it returns); debug builds assert it.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "vindlecore/vindlecore.h"

extern "C" {

enum { VC_FILTER_READ = -1, VC_FILTER_WRITE = -2, VC_FILTER_TIMER = -7, VC_FILTER_USER = -10 };

typedef struct vc_io_watch vc_io_watch_t;
struct vc_io_watch {
  void* ctx;
  int32_t fd;
  void* reserved[3];
  void (*handler)(vc_io_watch_t* watch, int32_t readable, int32_t writable, int32_t filter);
};

typedef struct vc_loop vc_loop_t;

// Runs once at the end of every pass.
typedef void (*vc_loop_hook_fn)(void* ctx);
// Milliseconds of the loop's clock.
typedef uint64_t (*vc_loop_clock_fn)(void* ctx);

// 0, or -1 with errno set when epoll refused the descriptor.
int32_t vc_loop_watch_fd(vc_loop_t* loop, int32_t fd, int16_t filter, vc_io_watch_t* watch);
void vc_loop_unwatch_fd(vc_loop_t* loop, int32_t fd, int16_t filter);
// Watches a listening socket for reading that the loops of other engines in
// this process watch too: a new connection wakes one of the loops then
// waiting for events (EPOLLEXCLUSIVE), not every one, so a busy loop leaves
// it to an idle one. vc_loop_unwatch_fd (VC_FILTER_READ) ends it. 0, or -1
// with errno set (EINVAL for a descriptor already watched otherwise).
int32_t vc_loop_watch_shared_listener(vc_loop_t* loop, int32_t fd, vc_io_watch_t* watch);
// Drops both watches of a descriptor its caller closes next, without an
// epoll call: closing the last descriptor of a file takes it out of the
// epoll set. Only for a descriptor that no other one (a dup, a forked
// child's copy) shares; events a shared one still brings are skipped.
void vc_loop_forget_fd(vc_loop_t* loop, int32_t fd);
// Sets both directions of fd at once (null: that direction not watched) with
// at most one epoll call: a new connection's read and write watches in one
// registration. 0, or -1 with errno set when epoll refused the descriptor
// (neither direction is then watched).
int32_t vc_loop_set_fd_watches(vc_loop_t* loop, int32_t fd, vc_io_watch_t* read, vc_io_watch_t* write);
// What epoll reported with the readiness a descriptor's handler is running
// for (0 outside a descriptor's handler), as VC_READY_* bits. A socket whose
// peer's FIN has arrived stays readable until it is closed, and a read of it
// that returns less than it asked for has taken every byte sent before the
// FIN: the next read would only find the end. An error or hang-up comes with
// a failed connect (and with a reset), never with one that completed.
enum { VC_READY_PEER_CLOSED = 1, VC_READY_ERROR = 2 };
int32_t vc_loop_ready_flags(const vc_loop_t* loop);
// A periodic timer; adding an ident again replaces it. The next deadline
// follows the last one, without a burst after a stall.
void vc_loop_add_timer(vc_loop_t* loop, uintptr_t ident, int32_t period_ms, vc_io_watch_t* watch);
void vc_loop_del_timer(vc_loop_t* loop, uintptr_t ident);
// 0, or -1 for a null function. The same function and context pair is kept once.
int vc_loop_add_pass_hook(vc_loop_t* loop, vc_loop_hook_fn fn, void* ctx);
void vc_loop_remove_pass_hook(vc_loop_t* loop, vc_loop_hook_fn fn, void* ctx);
// Any thread: 1 when called on the thread running the loop.
int vc_loop_on_its_thread(const vc_loop_t* loop);
// Any thread.
void vc_loop_wake(vc_loop_t* loop);
// Any thread: the current pass is the last one.
void vc_loop_stop(vc_loop_t* loop);
// Runs passes on the calling thread until vc_loop_stop.
void vc_loop_run(vc_loop_t* loop);
// False once the tunnel device is gone (its interface deleted).
bool vc_tun_read_batch(vc_engine_t* engine);
}

using vc_loop_task = std::function<void()>;
// Any thread: queues the task and wakes the loop. False (the task dropped)
// for a null loop or task.
bool vc_loop_post(vc_loop_t* loop, vc_loop_task task);

// A thread-safe reference to one loop that stays valid after the loop is
// destroyed (then posting drops the task and waking does nothing).
typedef struct vc_loop_link vc_loop_link_t;
using vc_loop_link_ptr = std::shared_ptr<vc_loop_link_t>;
// Any thread; null for a null loop.
vc_loop_link_ptr vc_loop_link_of(vc_loop_t* loop);
// Any thread: vc_loop_post while the loop exists; false otherwise.
bool vc_loop_link_post(const vc_loop_link_t* link, vc_loop_task task);
// Any thread: vc_loop_wake while the loop exists.
void vc_loop_link_wake(const vc_loop_link_t* link);

// The loop thread owns everything in it. Null with *error set when the epoll
// set or the eventfd cannot be made.
vc_loop_t* vc_loop_new(int* error);
void vc_loop_destroy(vc_loop_t* loop);
int vc_loop_epoll_fd(const vc_loop_t* loop);
// Replaces the clock (null: the monotonic clock); tests drive timers with it.
void vc_loop_set_clock(vc_loop_t* loop, vc_loop_clock_fn fn, void* ctx);
// One pass that waits at most max_wait_ms (-1: as vc_loop_run would).
// Returns the number of ready descriptors, or -1 on an epoll error.
int vc_loop_run_once(vc_loop_t* loop, int max_wait_ms);
// Milliseconds until the nearest timer is due (0 when one is due), -1 with no timers.
int vc_loop_next_timeout_ms(vc_loop_t* loop);

struct vc_loop_counters {
  uint64_t passes;       // passes run
  uint64_t last_events;  // descriptors ready in the last pass
  uint64_t io_events;    // read and write handlers called
  uint64_t wakeups;      // passes woken through vc_loop_wake (or a link)
  uint64_t tasks;        // posted tasks run
  uint64_t epoll_calls;  // registrations added, changed or dropped (epoll_ctl)
};
vc_loop_counters vc_loop_get_counters(const vc_loop_t* loop);
