// The Vision flow of a VLESS connection ("xtls-rprx-vision"): watches the
// first bytes of the application's own TLS session, cuts the first uplink
// bytes into padded frames, strips the server's padded frames, and tells
// when each direction stops framing. No I/O: finished frames go to a write
// function, downlink content to a sink, both given by the VLESS layer.
//
// Frame (both directions): the 16-byte user id (first frame of a direction
// only), command (0 continue, 1 padding end, 2 direct copy), content length
// and padding length (2 bytes big-endian each), content, padding.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {

typedef struct vc_vision vc_vision_t;
// Returns the bytes taken or a negative error.
typedef ssize_t (*vc_vision_io_fn)(void* ctx, const uint8_t* bytes, size_t length);

vc_vision_t* vc_vision_new(const uint8_t user_id[16]);
void vc_vision_free(vc_vision_t* v);
const char* vc_vision_flow_name(void);

// Uplink: frames (while padding) or raw bytes to `write`. Returns the length
// taken (raw bytes: what `write` took), or a negative error.
ssize_t vc_vision_pad(vc_vision_t* v, const uint8_t* bytes, size_t length, vc_vision_io_fn write, void* ctx);
// Downlink: content bytes to `sink`. Returns the length, or a negative error
// (VC_IO_REFUSED for a foreign id prefix or a bad frame command).
ssize_t vc_vision_unpad(vc_vision_t* v, const uint8_t* bytes, size_t length, vc_vision_io_fn sink, void* ctx);

int vc_vision_uplink_direct(const vc_vision_t* v);
int vc_vision_downlink_direct(const vc_vision_t* v);
// True once the uplink sends bytes unframed (after command 1 or 2).
int vc_vision_uplink_raw(const vc_vision_t* v);
}
