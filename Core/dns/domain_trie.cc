#include "dns/domain_trie.h"

#include "dns/dns_text.h"

namespace vindle::dns {

std::size_t DomainSuffixTrie::StringHash::operator()(std::string_view s) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

DomainSuffixTrie::DomainSuffixTrie() { terminal_.push_back(false); }

void DomainSuffixTrie::reserve(std::size_t names) {
  labels_.reserve(names);
  edges_.reserve(names * 2);
  terminal_.reserve(names * 2);
}

// Calls visit(label) from the top-level label down, lower-cased, outer dots
// ignored, empty labels skipped; stops early when visit returns false.
template <class Visit>
bool DomainSuffixTrie::forEachLabel(std::string_view name, Visit&& visit) {
  char buffer[256];
  std::size_t end = name.size();
  bool any = false;
  while (end > 0) {
    std::size_t dot = name.rfind('.', end - 1);
    std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    std::string_view raw = name.substr(start, end - start);
    if (!raw.empty()) {
      std::string owned;
      std::string_view label;
      if (raw.size() <= sizeof buffer) {
        for (std::size_t k = 0; k < raw.size(); ++k) {
          char c = raw[k];
          buffer[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        label = std::string_view(buffer, raw.size());
      } else {
        owned = text::lowered(raw);
        label = owned;
      }
      any = true;
      if (!visit(label)) return any;
    }
    if (dot == std::string_view::npos) break;
    end = dot;
  }
  return any;
}

std::uint32_t DomainSuffixTrie::child(std::uint32_t parent, std::string_view label) const {
  auto id = labels_.find(label);
  if (id == labels_.end()) return kNone;
  auto edge = edges_.find((std::uint64_t{parent} << 32) | id->second);
  return edge == edges_.end() ? kNone : edge->second;
}

void DomainSuffixTrie::insert(std::string_view name) {
  std::uint32_t node = 0;
  bool any = forEachLabel(name, [&](std::string_view label) {
    auto [id, fresh] = labels_.try_emplace(std::string(label), static_cast<std::uint32_t>(labels_.size()));
    (void)fresh;
    auto [edge, added] = edges_.try_emplace((std::uint64_t{node} << 32) | id->second, 0);
    if (added) {
      edge->second = static_cast<std::uint32_t>(terminal_.size());
      terminal_.push_back(false);
    }
    node = edge->second;
    return true;
  });
  if (!any || terminal_[node]) return;
  terminal_[node] = true;
  ++count_;
}

bool DomainSuffixTrie::matches(std::string_view host) const {
  std::uint32_t node = 0;
  bool hit = false;
  forEachLabel(host, [&](std::string_view label) {
    node = child(node, label);
    if (node == kNone) return false;
    if (terminal_[node]) hit = true;
    return !hit;
  });
  return hit;
}

bool DomainSuffixTrie::containsExactly(std::string_view name) const {
  std::uint32_t node = 0;
  bool any = forEachLabel(name, [&](std::string_view label) {
    node = child(node, label);
    return node != kNone;
  });
  return any && node != kNone && terminal_[node];
}

std::size_t DomainSuffixTrie::memoryBytes() const {
  std::size_t bytes = terminal_.capacity() / 8;
  bytes += edges_.bucket_count() * sizeof(void*) + edges_.size() * (sizeof(std::uint64_t) * 2 + sizeof(void*));
  bytes += labels_.bucket_count() * sizeof(void*);
  for (const auto& [label, id] : labels_) {
    (void)id;
    bytes += sizeof(std::string) + sizeof(std::uint32_t) + 2 * sizeof(void*) +
             (label.size() > 15 ? label.capacity() + 1 : 0);
  }
  return bytes;
}

AdBlockRuleSet AdBlockRuleSet::make(const std::vector<std::string>& domains, const std::vector<std::string>& allowlist,
                                    std::string endpoint, std::optional<std::string> etag) {
  auto trie = std::make_shared<DomainSuffixTrie>();
  trie->reserve(domains.size());
  for (const auto& d : domains) {
    std::string t = text::lowered(text::trimmed(d));
    if (!t.empty()) trie->insert(t);
  }
  auto allowed = std::make_shared<DomainSuffixTrie>();
  for (const auto& a : allowlist) allowed->insert(a);
  return AdBlockRuleSet{std::move(trie), std::move(allowed), std::move(endpoint), std::chrono::system_clock::now(),
                        std::move(etag)};
}

bool AdBlockRuleSet::isBlocked(std::string_view domain) const {
  if (allowlist && allowlist->matches(domain)) return false;
  return trie && trie->matches(domain);
}

}  // namespace vindle::dns
