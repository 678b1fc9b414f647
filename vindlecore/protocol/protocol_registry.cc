#include "protocol/protocol_registry.h"

#include <string.h>

namespace vc {

// Defined beside each layer. Listing them here keeps every one in the link
// (a static library drops an object nothing refers to).
extern const ProtocolEntry kAnyTlsEntry;
extern const ProtocolEntry kBrookEntry;
extern const ProtocolEntry kGostEntry;
extern const ProtocolEntry kHttpConnectEntry;
extern const ProtocolEntry kHysteria1Entry;
extern const ProtocolEntry kHysteria2Entry;
extern const ProtocolEntry kJuicityEntry;
extern const ProtocolEntry kLuaEntry;
extern const ProtocolEntry kMieruEntry;
extern const ProtocolEntry kOpenWebEntry;
extern const ProtocolEntry kShadowsocksEntry;
extern const ProtocolEntry kSnellEntry;
extern const ProtocolEntry kSocks5Entry;
extern const ProtocolEntry kSshEntry;
extern const ProtocolEntry kSsrEntry;
extern const ProtocolEntry kTrojanEntry;
extern const ProtocolEntry kTuicEntry;
extern const ProtocolEntry kVlessEntry;
extern const ProtocolEntry kVmessEntry;

namespace {

// One per outbound kind. The gost relay is no kind of its own: an outbound
// of any kind names it as its plugin.
const ProtocolEntry* const kEntries[] = {
    &kAnyTlsEntry, &kBrookEntry,     &kHttpConnectEntry, &kHysteria1Entry, &kHysteria2Entry, &kJuicityEntry,
    &kLuaEntry,    &kMieruEntry,     &kOpenWebEntry,     &kShadowsocksEntry, &kSnellEntry,   &kSocks5Entry,
    &kSshEntry,    &kSsrEntry,       &kTrojanEntry,      &kTuicEntry,      &kVlessEntry,     &kVmessEntry,
};

}  // namespace

std::span<const ProtocolEntry* const> protocol_entries() { return kEntries; }

int kind_of(const ProtocolEntry* entry) {
  if (entry->kind != kRegistryNumbered) return entry->kind;
  int next = VC_OUT_FIRST_REGISTERED;
  for (const ProtocolEntry* e : kEntries) {
    if (e == entry) return next;
    if (e->kind == kRegistryNumbered) ++next;
  }
  return kRegistryNumbered;  // the gost relay, which is no kind
}

const ProtocolEntry* protocol_entry(int kind) {
  for (const ProtocolEntry* e : kEntries)
    if (kind_of(e) == kind) return e;
  return nullptr;
}

const ProtocolEntry* protocol_named(std::string_view type) {
  for (const ProtocolEntry* e : kEntries)
    for (const char* name : e->names)
      if (name != nullptr && type == name) return e;
  return nullptr;
}

bool kind_over_quic(int kind) {
  const ProtocolEntry* own = protocol_entry(kind);
  return own != nullptr && own->over_quic;
}

bool kind_relays_datagrams(int kind) {
  const ProtocolEntry* own = protocol_entry(kind);
  return own == nullptr || own->datagrams != Datagrams::kRefused;
}

bool relayed_by_gost(const vc_outbound_t* o) {
  if (o == nullptr || o->plugin != "gost") return false;
  const ProtocolEntry* own = protocol_entry(o->kind);
  return own == nullptr || own->plugin_field == PluginField::kPlugin;
}

const ProtocolEntry* protocol_for(const vc_outbound_t* o) {
  if (o == nullptr) return nullptr;
  return relayed_by_gost(o) ? &kGostEntry : protocol_entry(o->kind);
}

}  // namespace vc
