// An outbound's settings read from the configuration's JSON, and the names
// of its kinds.
#pragma once

#include <stddef.h>

#include "common/outbound.h"

struct cJSON;

extern "C" {
void vc_outbound_parse(const cJSON* object, vc_outbound_t* out);
const char* vc_outbound_kind_name(int kind);
// The type names the parser accepts, by index; null past the last.
const char* vc_outbound_type_name(size_t index);
void vc_outbound_set_awg_option(vc_outbound_t* out, const char* key, const char* value);
void vc_outbound_set_awg_range(vc_outbound_t* out, int index, const char* text);

}  // extern "C"
