/* The engine's lwIP configuration.
 *
 * One owner: the engine's loop thread runs the raw API (no tcpip thread, no
 * netconn or sockets, no locking). Packets reach the stack straight from the
 * TUN descriptor and leave through the interface's output functions.
 *
 * Sizes are chosen for throughput through a TUN device with a large MTU and
 * for many mostly idle connections:
 * - TCP_MSS follows the MTU the tunnel helper gives the device
 *   (VINDLE_TUN_MTU, kept equal to tunnel-extension's kTunnelMTU); the
 *   local kernel then sends full 16000-byte packets and lwIP answers with
 *   segments of the same size. Every packet costs a read or a write and the
 *   receiving kernel stack's work on the engine's thread, so fewer, larger
 *   packets are what a single stream gains most from: on the TUN bench a
 *   download DIRECT went from 0.45 to 0.71 of the bare veth between 9000 and
 *   16000. lwIP's own checks keep 4 * TCP_MSS below 64 KiB, which is about
 *   as large as it gets.
 * - A receive window of 512 KiB with window scaling. Between the kernel
 *   and lwIP the only delay is the engine's own loop, so a larger window
 *   adds no throughput, only queueing: measured on the TUN bench
 *   (bench/scripts/tun_throughput.sh), 4 MiB and 1 MiB windows moved as much
 *   as 512 KiB but a ping under load waited 3.0-3.6 ms and 0.7-1.1 ms, where
 *   it waits about 0.45 ms at 512 KiB (then without the device writer thread).
 * - A send buffer of 2 MiB. The buffer holds what the local client has not
 *   acknowledged and what waits for its window; the client acknowledges a
 *   segment only after the writer thread has written it and the loop has
 *   read the answer, a round trip of some hundred microseconds under load.
 *   At 512 KiB the buffer, not the client's window (about 1 MiB), bounded a
 *   download: the flow stopped reading upstream until half of it was
 *   acknowledged, and a curl of a 256 MiB file from nginx got 0.5-0.8 of
 *   the bare veth's speed; at 2 MiB 0.9-1.2 (1 MiB 0.85, 4 MiB 1.0-1.2),
 *   and a ping under an iperf3 download waited as long (0.08-0.13 ms, 0.11
 *   at 512 KiB). A client that stops reading holds a flow at this much at
 *   most, and all flows together at what the segment pool holds.
 * - Memory pools for PCBs, segments and pbuf headers are static and sized
 *   for bursts of short connections well past 10,000 open ones (the PCB
 *   pool below); packet data comes from the C library's allocator, so an
 *   idle connection costs only its PCB.
 * - With a device that offloads checksums and segmentation (virtio-net
 *   header), the kernel hands over and takes TCP super-segments of up to
 *   64 KiB: lwIP takes such a segment whole (in-window data of any length),
 *   and the TUN layer joins its segments into super-segments on the way out
 *   (vindlecore/tun/vnet.h). A write or a read then moves 64 KiB whatever
 *   the MTU, so the MTU stays where lwIP's limits put it: a larger device
 *   MTU would bring nothing but larger segments lwIP cannot make.
 * - Received checksums are not verified: every packet comes from the local
 *   kernel through the TUN device (its own traffic, or traffic it routed
 *   after the link layer checked it), never straight off a wire. Checksums
 *   of what lwIP sends are computed, except the TCP checksum on a device
 *   that completes it (switched off per interface at run time).
 */
#ifndef VINDLE_LWIPOPTS_H
#define VINDLE_LWIPOPTS_H

#define VINDLE_TUN_MTU 16000

#include "vindle_lwipopts_common.h"

/* Operating mode: bare metal, single thread. */
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0

/* Protocols. UDP datagrams are taken by a raw PCB and handled by the
 * engine; lwIP's UDP only sees what that PCB lets through (nothing). */
#define LWIP_RAW 1
#define LWIP_IPV6_NUM_ADDRESSES 3
#define LWIP_SINGLE_NETIF 1

/* Memory. */
#define MEM_USE_POOLS 0
/* Connections, with those closing and in TIME_WAIT: at 15,000 new connections
 * a second, TIME_WAIT's half second to a second alone holds 7,500 to 15,000.
 * With the pool full lwIP's allocator walks the TIME_WAIT list for each new
 * connection, then aborts live ones: with 10,240, 5,000 clients right after
 * a burst of 1,000 stalled at a few hundred connections a second in most
 * runs. The pool is static, but lwIP clears it and links every entry into
 * its free list at start: about 9 MiB resident from the start (an idle
 * engine: 25.3 MiB, against 18.9 MiB with 10,240). */
#define MEMP_NUM_TCP_PCB 32768
#define MEMP_NUM_TCP_PCB_LISTEN 4
#define MEMP_NUM_TCP_SEG 32768
#define MEMP_NUM_PBUF 16384
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 4
#define LWIP_NETIF_TX_SINGLE_PBUF 1

/* TCP. */
#define TCP_MSS (VINDLE_TUN_MTU - 40)
#define TCP_RCV_SCALE 7
#define TCP_WND (512 * 1024)
#define TCP_SND_BUF (2 * 1024 * 1024)
/* Data goes into segments through segment_copy.c, which writes large copies
 * past the cache: the device writer's thread, on another core, reads them
 * next. The VPN instance's options take this back (its segments are read by
 * the same thread). */
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void* vindle_lwip_segment_copy(void* dst, const void* src, size_t len);
#ifdef __cplusplus
}
#endif
#define TCP_DATA_MEMCPY(dst, src, len) vindle_lwip_segment_copy(dst, src, len)
#define TCP_LISTEN_BACKLOG 0
/* TIME_WAIT lasts 2 * TCP_MSL. The stack's only link is the TUN device, where
 * a segment lives microseconds, not minutes; with lwIP's 60 s a busy machine
 * (a thousand short connections a second, each closed by the far server)
 * keeps tens of thousands of closed connections in the list that every
 * arriving segment and every new connection walks, and a new connection on a
 * port still in TIME_WAIT goes unanswered until it ends. Half a second to
 * a second (the slow timer's granularity) still takes the peer's first
 * retransmitted FIN, sent after at least 200 ms. */
#define TCP_MSL 250UL
/* Connected PCBs are found by a hash of their addresses and ports, not by
 * walking the active and TIME-WAIT lists (cmake/lwip/hashed-pcb-lookup.patch):
 * with 5,000 clients opening connections the walk alone took a quarter of the
 * engine's CPU. A bucket or more per PCB of the pool (256 KiB of pointers). */
#define TCP_PCB_HASH_BITS 15
#define LWIP_TCP_TIMESTAMPS 0
/* The TCP checksum is computed when a segment is sent, not while data is
 * copied in: on a device with checksum offload it is not computed at all
 * (switched off per interface, see below). */
#define LWIP_CHECKSUM_ON_COPY 0

/* Checksums: computed on output, not verified on input (see above). */
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_UDP 0
#define CHECKSUM_CHECK_ICMP 0
#define CHECKSUM_CHECK_ICMP6 0
/* Generation is switched off per interface at run time (the shared options):
 * the TUN layer does so for TCP when the device completes checksums itself. */

#endif /* VINDLE_LWIPOPTS_H */
