#include "transport/security_registry.h"

namespace vc {

// Defined each in its own file. Listing them here keeps every one in the
// link (a static library drops an object nothing refers to).
extern const SecurityEntry kTlsEntry;
extern const SecurityEntry kRealityEntry;
extern const SecurityEntry kShadowTlsEntry;

namespace {

// Plain: the socket layer itself.
constexpr SecurityEntry kPlainEntry{.id = VC_SECURITY_NONE, .name = "plain"};

const SecurityEntry* const kEntries[] = {&kPlainEntry, &kTlsEntry, &kRealityEntry, &kShadowTlsEntry};

}  // namespace

std::span<const SecurityEntry* const> security_entries() { return kEntries; }

const SecurityEntry* security_entry(int id) {
  if (id < 0) return nullptr;
  for (const SecurityEntry* e : kEntries)
    if (e->id == id) return e;
  return nullptr;
}

const SecurityEntry* security_for(const vc_outbound_t* o) {
  return o->shadowtls_version >= 1 ? &kShadowTlsEntry : security_entry(o->security);
}

}  // namespace vc
