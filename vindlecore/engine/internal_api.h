// Entries between the engine's own parts (and its tests); hosts never call
// them, so they stay out of the public header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vindlecore/vindlecore.h"

extern "C" {
// Makes the engine the one the process-wide entries act on; returns the previous one.
vc_engine_t* vc_set_current_engine(vc_engine_t* engine);
void vc_set_wg_udp_socket(int32_t fd);
uint32_t vc_get_dns_interface(void);
int vc_passthrough_has_addr(uint32_t addr);
void vc_tun_write_packet(const uint8_t* packet, size_t length);
}
