/* The lwIP options every instance in this program shares (the engine's,
 * include/lwipopts.h, with the VPN copy over it, and the locked one,
 * locked/lwipopts.h): IPv4 and IPv6 on interfaces with no link layer, TCP,
 * UDP and ICMP, none of the host-configuration protocols or the netconn and
 * socket APIs, fragments reassembled, packet data from the C library,
 * checksums generated with the routine of checksum.c. Each instance's own
 * file adds its mode, interfaces, pools, TCP sizes and input checks.
 */
#ifndef VINDLE_LWIPOPTS_COMMON_H
#define VINDLE_LWIPOPTS_COMMON_H

#define LWIP_TIMERS 1
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_ALTCP 0
#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0

/* Protocols. */
#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_ICMP 1
#define LWIP_ICMP6 1
#define LWIP_UDP 1
#define LWIP_UDPLITE 0
#define LWIP_TCP 1
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_ND6_QUEUEING 0
#define IP_FORWARD 0
#define LWIP_IPV6_FORWARD 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0

/* Fragments: reassembled on input, and large ones never sent by TCP. */
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define IP_REASS_MAX_PBUFS 64
#define MEMP_NUM_REASSDATA 16
#define MEMP_NUM_FRAG_PBUF 64
#define IPV6_FRAG_COPYHEADER 1

/* Memory: packet data from the C library. Received packets are copied into
 * PBUF_RAM pbufs: no pool of fixed buffers. */
#define MEM_ALIGNMENT 8
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
#define PBUF_POOL_SIZE 0

/* TCP, beside each instance's segment, window and buffer sizes. */
#define LWIP_WND_SCALE 1
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF + TCP_MSS - 1) / TCP_MSS)
/* Only the netconn and socket APIs (not built) read the low-water marks;
 * lwIP checks that TCP_SNDLOWAT stays 4 * TCP_MSS below 64 KiB. */
#define TCP_SNDLOWAT 1024
#define TCP_SNDQUEUELOWAT (TCP_SND_QUEUELEN / 2)
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_KEEPALIVE 1

/* Checksums of what lwIP sends are computed; an interface may switch that
 * (and each instance's input checks) off at run time. */
#define CHECKSUM_GEN_IP 1
#define CHECKSUM_GEN_TCP 1
#define CHECKSUM_GEN_UDP 1
#define CHECKSUM_GEN_ICMP 1
#define CHECKSUM_GEN_ICMP6 1
#define LWIP_CHECKSUM_CTRL_PER_NETIF 1

/* The checksum routine (checksum.c): eight bytes a step instead of lwIP's
 * two, the largest user-space cost of a download. */
#ifdef __cplusplus
extern "C" {
#endif
unsigned short vindle_lwip_chksum(const void* dataptr, int len);
#ifdef __cplusplus
}
#endif
#define LWIP_CHKSUM vindle_lwip_chksum

#endif /* VINDLE_LWIPOPTS_COMMON_H */
