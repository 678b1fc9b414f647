// The blocked-domain set: an entry blocks its domain and every subdomain.
#pragma once

#include <stddef.h>

extern "C" {
typedef struct vc_blockset vc_blockset_t;
vc_blockset_t* vc_blockset_new(size_t expected);
void vc_blockset_add(vc_blockset_t* set, const char* text);
// Reads a list file (one name a line, '#' and '!' comments) into the set's own
// memory; the number of entries added, or -1.
long vc_blockset_load_file(vc_blockset_t* set, const char* path);
int vc_blockset_contains(const vc_blockset_t* set, const char* name);
size_t vc_blockset_count(const vc_blockset_t* set);
void vc_blockset_free(vc_blockset_t* set);
}
