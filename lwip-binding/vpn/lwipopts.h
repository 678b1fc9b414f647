/* lwIP options of the VPN outbounds' private stack instance.
 *
 * The engine's tunnel stack and this one are two copies of the same lwIP
 * build with separate globals: this copy's symbols carry the prefix
 * "vpnlwip_" (vpn_lwip_names.h, generated from the first copy's symbol
 * table, is force-included into every file of it and into the one glue file
 * that uses it). Each VPN device is one interface of this instance; PCBs are
 * tied to their device's interface.
 *
 * Differences from the tunnel stack's options: several interfaces, segments
 * sized for a tunnel MTU of at most 1500, and pools sized for the flows of
 * a few VPN devices rather than a whole machine.
 */
#ifndef VINDLE_VPN_LWIPOPTS_H
#define VINDLE_VPN_LWIPOPTS_H

#include "../include/lwipopts.h"

#undef LWIP_SINGLE_NETIF
#define LWIP_SINGLE_NETIF 0
#undef TCP_MSS
#define TCP_MSS 1460
#undef TCP_WND
#define TCP_WND (1024 * 1024)
#undef TCP_SND_BUF
#define TCP_SND_BUF (512 * 1024)
/* Segments are encrypted by the thread that wrote them: plain copies. */
#undef TCP_DATA_MEMCPY
#undef MEMP_NUM_TCP_PCB
#define MEMP_NUM_TCP_PCB 2048
#undef TCP_PCB_HASH_BITS
#define TCP_PCB_HASH_BITS 11
#undef MEMP_NUM_TCP_SEG
#define MEMP_NUM_TCP_SEG 16384
#undef MEMP_NUM_PBUF
#define MEMP_NUM_PBUF 8192
#undef MEMP_NUM_UDP_PCB
#define MEMP_NUM_UDP_PCB 64
#undef MEMP_NUM_RAW_PCB
#define MEMP_NUM_RAW_PCB 1
/* Connections of this instance cross real networks to real servers, where
 * old duplicates can outlive a short TIME_WAIT: lwIP's own two minutes. */
#undef TCP_MSL
#define TCP_MSL 60000UL
/* Received packets are authenticated by WireGuard before they get here, and
 * the peer is a real network stack: verify them all the same, since a
 * misbehaving peer's bad checksum must not reach a flow as data. */
#undef CHECKSUM_CHECK_IP
#define CHECKSUM_CHECK_IP 1
#undef CHECKSUM_CHECK_TCP
#define CHECKSUM_CHECK_TCP 1
#undef CHECKSUM_CHECK_UDP
#define CHECKSUM_CHECK_UDP 1
#undef CHECKSUM_CHECK_ICMP
#define CHECKSUM_CHECK_ICMP 1
#undef CHECKSUM_CHECK_ICMP6
#define CHECKSUM_CHECK_ICMP6 1
#define LWIP_NETIF_EXT_STATUS_CALLBACK 0

#endif /* VINDLE_VPN_LWIPOPTS_H */
