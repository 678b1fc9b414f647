/* Where an IP packet is going, read from its headers alone: what both lwIP
 * glues need to let one listener or one UDP endpoint take traffic for every
 * destination (the stack itself only takes packets for its interface's own
 * address and ports it has a control block for). No lwIP types: each glue
 * applies the answer to its own stack. */
#ifndef VINDLE_PACKET_DEST_H
#define VINDLE_PACKET_DEST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct vindle_packet_dest {
  int version;          /* 4 or 6; 0 when the packet is too short or neither */
  uint8_t protocol;     /* IPv4 protocol / IPv6 next header (6 TCP, 17 UDP) */
  uint8_t address[16];  /* destination address: 4 or 16 bytes */
  int has_port;         /* 1 when the transport header's ports were read */
  uint16_t port;        /* destination port (TCP and UDP) */
  int syn;              /* 1 for a TCP segment that opens a connection (SYN without ACK) */
} vindle_packet_dest_t;

/* Fills *out from the first `length` bytes of an IP packet. A fragment
 * other than the first has no transport header: has_port stays 0. */
static inline void vindle_packet_dest(const uint8_t* packet, size_t length, vindle_packet_dest_t* out) {
  memset(out, 0, sizeof *out);
  if (packet == NULL || length < 1) return;
  int version = packet[0] >> 4;
  size_t header = 0;
  if (version == 4) {
    if (length < 20) return;
    header = (size_t)(packet[0] & 0x0f) * 4;
    if (header < 20) return;
    out->protocol = packet[9];
    memcpy(out->address, packet + 16, 4);
    out->version = 4;
    /* A later fragment carries no ports. */
    if ((((packet[6] & 0x1f) << 8) | packet[7]) != 0) return;
  } else if (version == 6) {
    if (length < 40) return;
    header = 40;
    out->protocol = packet[6];
    memcpy(out->address, packet + 24, 16);
    out->version = 6;
  } else {
    return;
  }
  if (out->protocol == 6 && length >= header + 14) {
    out->has_port = 1;
    out->port = (uint16_t)((packet[header + 2] << 8) | packet[header + 3]);
    out->syn = (packet[header + 13] & 0x12) == 0x02;
  } else if (out->protocol == 17 && length >= header + 8) {
    out->has_port = 1;
    out->port = (uint16_t)((packet[header + 2] << 8) | packet[header + 3]);
  }
}

#endif /* VINDLE_PACKET_DEST_H */
