/* The IPv4 hooks of the binding's lwIP instance. The pointers are set from
 * any thread and read by whichever thread runs the stack: atomics. */
#include <stdatomic.h>

#include "vindle_locked_hooks.h"

static _Atomic(lwip_ip4_input_hook_fn) input_hook;
static _Atomic(lwip_ip4_route_src_hook_fn) route_src_hook;

void lwip_set_ip4_input_hook(lwip_ip4_input_hook_fn hook) { atomic_store(&input_hook, hook); }

void lwip_set_ip4_route_src_hook(lwip_ip4_route_src_hook_fn hook) { atomic_store(&route_src_hook, hook); }

int vindle_locked_ip4_input_hook(struct pbuf* p, struct netif* inp) {
  lwip_ip4_input_hook_fn hook = atomic_load(&input_hook);
  return hook != NULL ? hook(p, inp) : 0;
}

struct netif* vindle_locked_ip4_route_src_hook(const ip4_addr_t* src, const ip4_addr_t* dest) {
  lwip_ip4_route_src_hook_fn hook = atomic_load(&route_src_hook);
  return hook != NULL ? hook(src, dest) : NULL;
}
