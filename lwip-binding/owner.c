/* The process-wide stack owner (include/vindle_lwip_owner.h). */
#include <stdatomic.h>

#include "vindle_lwip_owner.h"

static atomic_int owner;

int vindle_lwip_claim_owner(int who) {
  int expected = VINDLE_LWIP_OWNER_NONE;
  if (atomic_compare_exchange_strong(&owner, &expected, who)) return 1;
  return expected == who;
}

int vindle_lwip_owner(void) { return atomic_load(&owner); }
