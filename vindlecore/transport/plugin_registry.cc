#include "transport/plugin_registry.h"

#include <string.h>

namespace vc {

// Defined each in its own file. Listing them here keeps every one in the
// link (a static library drops an object nothing refers to).
extern const PluginEntry kSimpleObfsEntry;
extern const PluginEntry kCloakEntry;
extern const PluginEntry kKcptunEntry;
extern const PluginEntry kV2rayPluginEntry;
extern const PluginEntry kShadowTlsPluginEntry;

namespace {

const PluginEntry* const kEntries[] = {
    &kSimpleObfsEntry, &kCloakEntry, &kKcptunEntry, &kV2rayPluginEntry, &kShadowTlsPluginEntry,
};

}  // namespace

std::span<const PluginEntry* const> plugin_entries() { return kEntries; }

const PluginEntry* plugin_entry(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (const PluginEntry* e : kEntries) {
    if (strcmp(e->name, name) == 0) return e;
    for (const char* other : e->other_names)
      if (strcmp(other, name) == 0) return e;
  }
  return nullptr;
}

const PluginEntry* obfs_plugin_entry() { return &kSimpleObfsEntry; }

}  // namespace vc
