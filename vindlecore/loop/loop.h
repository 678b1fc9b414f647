// The engine's event loop: one thread, one epoll set (level-triggered), an
// eventfd for wake-ups and a timer heap inside the loop.
#pragma once

#include <stdint.h>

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

// Identifier of the loop's own 250 ms tick.
#define VC_LOOP_TICK_IDENT ((uintptr_t)0x77000001u)

void vc_loop_watch_fd(vc_loop_t* loop, int32_t fd, int16_t filter, vc_io_watch_t* watch);
void vc_loop_unwatch_fd(vc_loop_t* loop, int32_t fd, int16_t filter);
void vc_loop_add_timer(vc_loop_t* loop, uintptr_t ident, int32_t period_ms, vc_io_watch_t* watch);
void vc_loop_del_timer(vc_loop_t* loop, uintptr_t ident);
void vc_loop_wake(vc_loop_t* loop);
void vc_loop_run(vc_loop_t* loop);
void vc_tun_read_batch(vc_engine_t* engine);
// Wakes the current engine's loop from any thread.
void vc_engine_wake(void);
}

// Created by the engine at start; the loop thread owns everything in it.
vc_loop_t* vc_loop_create(vc_engine_t* engine, int32_t tun_fd, int* error);
void vc_loop_destroy(vc_loop_t* loop);
int vc_loop_epoll_fd(const vc_loop_t* loop);
