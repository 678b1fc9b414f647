/* lwIP configuration of the object binding (lwip-binding/LwIP).
 *
 * Unlike the engine's instance (include/lwipopts.h: one loop thread, no
 * operating-system layer), this instance runs the stack's own thread for its
 * timers and lets any thread call into it under one core lock:
 * - tcpip_init starts "tcpip_thread"; every call into the stack takes the
 *   non-recursive core mutex (LOCK_TCPIP_CORE), and packet input runs
 *   ip_input on the caller's thread under that lock.
 * - Several interfaces, each with its own address; TCP and UDP control
 *   blocks may be bound to one.
 * - Two IPv4 hooks (input and source routing) call process-wide function
 *   pointers (hooks.c).
 * - TCP segments of 1460 bytes, a 256 KiB receive window and send buffer,
 *   and listen backlogs.
 * - Received checksums are verified: packets come from a TUN device whose
 *   peer may be any program in the namespace. A packet the device vouches
 *   for (checksum offload) skips the TCP and UDP checks.
 *
 * Every global symbol of this instance is renamed with the prefix
 * "altlwip_" (see CMakeLists.txt), so it lives beside the engine's instance
 * in one binary.
 */
#ifndef VINDLE_LOCKED_LWIPOPTS_H
#define VINDLE_LOCKED_LWIPOPTS_H

#include "vindle_lwipopts_common.h"

#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_NETIF_API 0

/* Threads and the core lock (the operating-system layer is lwIP's POSIX
 * port, port/sys_arch.c of the source package). */
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 1
#define TCPIP_THREAD_NAME "tcpip_thread"
#define TCPIP_THREAD_STACKSIZE 0
#define TCPIP_THREAD_PRIO 0
#define TCPIP_MBOX_SIZE 256
#define DEFAULT_RAW_RECVMBOX_SIZE 16
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_TCP_RECVMBOX_SIZE 16
#define DEFAULT_ACCEPTMBOX_SIZE 16
#ifdef __cplusplus
extern "C" {
#endif
void sys_check_core_locking(void);
void sys_mark_tcpip_thread(void);
void sys_lock_tcpip_core(void);
void sys_unlock_tcpip_core(void);
#ifdef __cplusplus
}
#endif
/* The POSIX port's protection level (a recursive mutex inside). */
typedef int sys_prot_t;
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
#define LOCK_TCPIP_CORE() sys_lock_tcpip_core()
#define UNLOCK_TCPIP_CORE() sys_unlock_tcpip_core()

/* Protocols. */
#define LWIP_RAW 0
#define LWIP_IPV6_SCOPES 1
#define LWIP_SINGLE_NETIF 0

/* Memory: control blocks from static pools sized for a few thousand flows. */
#define MEMP_NUM_TCP_PCB 4096
/* Connected PCBs found by a hash of addresses and ports, a bucket per PCB
 * (cmake/lwip/hashed-pcb-lookup.patch). */
#define TCP_PCB_HASH_BITS 12
#define MEMP_NUM_TCP_PCB_LISTEN 32
#define MEMP_NUM_TCP_SEG 16384
#define MEMP_NUM_PBUF 4096
#define MEMP_NUM_UDP_PCB 256
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 8)
#define MEMP_NUM_TCPIP_MSG_INPKT 256

/* TCP. */
#define TCP_MSS 1460
/* Windows sized for one connection at full speed through a TUN device:
 * with 30 segments (43,800 bytes) and 12 segments (17,520 bytes) at most
 * that much was in flight per round trip, which held one connection near
 * 1 Gbit/s where these carry several; measured with
 * bench/scripts/lwip_binding_vs_engine.sh. Both are limits, not
 * allocations: segments exist only for bytes queued, and the receive
 * window still opens only as the user finishes with each delivery. */
#define TCP_RCV_SCALE 3
#define TCP_WND (256 * 1024)
#define TCP_SND_BUF (256 * 1024)
#define TCP_WND_UPDATE_THRESHOLD (4 * TCP_MSS)
#define TCP_LISTEN_BACKLOG 1
#define TCP_DEFAULT_LISTEN_BACKLOG 0xff
#define LWIP_CALLBACK_API 1

/* Checksums: received ones verified. */
#define CHECKSUM_CHECK_IP 1
#define CHECKSUM_CHECK_TCP 1
#define CHECKSUM_CHECK_UDP 1
#define CHECKSUM_CHECK_ICMP 1
#define CHECKSUM_CHECK_ICMP6 1
/* Checks an interface may switch off for one packet its device vouches for
 * (NetworkInterface::Checksums, through the shared options' per-interface
 * control). */

/* The two IPv4 hooks (hooks.c). */
#define LWIP_HOOK_FILENAME "vindle_locked_hooks.h"
#define LWIP_HOOK_IP4_INPUT(p, inp) vindle_locked_ip4_input_hook((p), (inp))
#define LWIP_HOOK_IP4_ROUTE_SRC(src, dest) vindle_locked_ip4_route_src_hook((src), (dest))

#endif /* VINDLE_LOCKED_LWIPOPTS_H */
