/* One user-space stack per process: the engine's loop-thread stack
 * (vindlecore/tun) and the object binding (lwip-binding/LwIP) each bring the
 * machine's packets into a stack of their own and never run side by side.
 * The first to start claims the process; the other's start then fails
 * instead of taking packets from under it. */
#ifndef VINDLE_LWIP_OWNER_H
#define VINDLE_LWIP_OWNER_H

#ifdef __cplusplus
extern "C" {
#endif

enum { VINDLE_LWIP_OWNER_NONE = 0, VINDLE_LWIP_OWNER_ENGINE = 1, VINDLE_LWIP_OWNER_BINDING = 2 };

/* 1 when the process is now (or already was) owned by `who`, 0 when the
 * other owner holds it. Thread-safe. */
int vindle_lwip_claim_owner(int who);
/* The current owner. */
int vindle_lwip_owner(void);

#ifdef __cplusplus
}
#endif

#endif /* VINDLE_LWIP_OWNER_H */
