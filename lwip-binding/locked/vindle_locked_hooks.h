/* The binding's lwIP instance: the two IPv4 hooks, each calling the
 * function pointer its setter stored (none: the stack goes on as usual). */
#ifndef VINDLE_LOCKED_HOOKS_H
#define VINDLE_LOCKED_HOOKS_H

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero: the hook consumed (and freed) the packet. */
typedef int (*lwip_ip4_input_hook_fn)(struct pbuf* p, struct netif* inp);
/* The interface for a packet from src (null: route by destination only)
 * to dest, or null to leave the choice to the stack. */
typedef struct netif* (*lwip_ip4_route_src_hook_fn)(const ip4_addr_t* src, const ip4_addr_t* dest);

void lwip_set_ip4_input_hook(lwip_ip4_input_hook_fn hook);
void lwip_set_ip4_route_src_hook(lwip_ip4_route_src_hook_fn hook);

int vindle_locked_ip4_input_hook(struct pbuf* p, struct netif* inp);
struct netif* vindle_locked_ip4_route_src_hook(const ip4_addr_t* src, const ip4_addr_t* dest);

#ifdef __cplusplus
}
#endif

#endif /* VINDLE_LOCKED_HOOKS_H */
