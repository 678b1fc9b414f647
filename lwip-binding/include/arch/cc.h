/* Platform definitions for the engine's lwIP build (Linux, GCC or clang,
 * x86_64 and other 64-bit little- or big-endian targets). */
#ifndef VINDLE_LWIP_ARCH_CC_H
#define VINDLE_LWIP_ARCH_CC_H

#include <stdlib.h>
#include <sys/types.h>

#define LWIP_TIMEVAL_PRIVATE 0
#include <sys/time.h>

#define LWIP_ERRNO_STDINCLUDE 1

/* glibc declares htons and friends; lwIP keeps to its own names and those
 * map to the compiler's byte swaps. */
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define lwip_htons(x) ((u16_t)__builtin_bswap16((u16_t)(x)))
#define lwip_htonl(x) ((u32_t)__builtin_bswap32((u32_t)(x)))
#endif

#define LWIP_RAND() ((u32_t)random())

/* A failed lwIP assertion is logged by the engine (rate-limited) and never
 * aborts the process. */
#ifdef __cplusplus
extern "C" {
#endif
void vc_lwip_assert(const char* message, const char* file, int line);
#ifdef __cplusplus
}
#endif
#define LWIP_PLATFORM_ASSERT(x) vc_lwip_assert((x), __FILE__, __LINE__)
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)

#endif /* VINDLE_LWIP_ARCH_CC_H */
