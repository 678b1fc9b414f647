// The lowest layers of an outbound connection: TCP and UDP sockets, and the
// bare socket transport used under REALITY.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {

typedef struct vc_sock_io vc_sock_io_t;
struct vc_sock_io {
  void* state;
  int32_t fd;
  int32_t (*read)(vc_sock_io_t* io, uint8_t* buffer, size_t capacity);
  int32_t (*write)(vc_sock_io_t* io, const uint8_t* bytes, size_t length);
  void (*close)(vc_sock_io_t* io);
};

vc_stream_t* vc_tcp_sock_stream_new(int fd);
vc_stream_t* vc_udp_sock_stream_new(int fd);
vc_sock_io_t* vc_sock_io_new(int fd);
// Switches ClientHello fragmentation on for a TCP socket layer (0 = defaults 40/60).
int vc_tcp_sock_set_fragment(vc_stream_t* s, uint16_t min_len, uint16_t max_len);
// The descriptor of a TCP or UDP socket layer, or -1 for any other record.
int vc_sock_stream_fd(const vc_stream_t* s);
}
