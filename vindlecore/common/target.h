// The destination record: where one connection or datagram goes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VC_ADDR_IPV4 = 1, VC_ADDR_DOMAIN = 3, VC_ADDR_IPV6 = 4 };

typedef struct vc_target {
  int32_t addr_type;
  uint8_t addr[256];
  uint16_t port;
  char host[64];
  int32_t datagram;
} vc_target_t;

#ifdef __cplusplus
}
#endif
