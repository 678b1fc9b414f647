#include "clash/clash_compat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>

#include "clash/yaml_resolver.h"
#include "support/text.h"

namespace vindle {

using yaml::Node;
using yaml::NodePtr;

namespace {

constexpr size_t kIndexThreshold = 12;

struct KeyAlias {
  std::string_view alias;
  std::string_view canonical;
};

constexpr std::array<KeyAlias, 28> kKeyAliases = {{
    {"servername", "sni"},
    {"server-name", "sni"},
    {"peer", "sni"},
    {"alterid", "alterId"},
    {"alter-id", "alterId"},
    {"alter_id", "alterId"},
    {"auth_str", "auth-str"},
    {"authstr", "auth-str"},
    {"up_mbps", "up"},
    {"down_mbps", "down"},
    {"up-mbps", "up"},
    {"down-mbps", "down"},
    {"psk", "password"},
    {"obfs-host", "obfs-param"},
    {"obfs_param", "obfs-param"},
    {"fast-open", "tfo"},
    {"fastopen", "tfo"},
    {"client_fingerprint", "client-fingerprint"},
    {"private_key", "private-key"},
    {"public_key", "public-key"},
    {"pre-shared-key", "preshared-key"},
    {"presharedkey", "preshared-key"},
    {"header_obfuscation", "header-obfuscation"},
    {"headerobfuscation", "header-obfuscation"},
    {"persistent_keepalive", "persistent-keepalive"},
    {"skip_cert_verify", "skip-cert-verify"},
    {"udp_over_tcp", "udp-over-tcp"},
    {"plugin_opts", "plugin-opts"},
}};

struct NestedAlias {
  std::string_view flat;
  std::string_view parent;
  std::string_view child;
};

constexpr std::array<NestedAlias, 5> kNestedAliases = {{
    {"ws-path", "ws-opts", "path"},
    {"ws-headers", "ws-opts", "headers"},
    {"grpc-service-name", "grpc-opts", "grpc-service-name"},
    {"h2-path", "h2-opts", "path"},
    {"h2-host", "h2-opts", "host"},
}};

// Length of the UTF-8 space separator (or tab) at the front of `text`, 0 when
// there is none.
size_t leadingSpace(std::string_view t) {
  if (t.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || c == '\t') return 1;
  if (c == 0xC2 && t.size() >= 2 && static_cast<unsigned char>(t[1]) == 0xA0) return 2;
  if (c == 0xE1 && t.size() >= 3 && static_cast<unsigned char>(t[1]) == 0x9A && static_cast<unsigned char>(t[2]) == 0x80) return 3;
  if (c == 0xE2 && t.size() >= 3) {
    unsigned char b = static_cast<unsigned char>(t[1]);
    unsigned char d = static_cast<unsigned char>(t[2]);
    if (b == 0x80 && (d <= 0x8A || d == 0xAF)) return 3;  // U+2000..U+200A, U+202F
    if (b == 0x81 && d == 0x9F) return 3;                 // U+205F
  }
  if (c == 0xE3 && t.size() >= 3 && static_cast<unsigned char>(t[1]) == 0x80 && static_cast<unsigned char>(t[2]) == 0x80) return 3;
  return 0;
}

// An untagged plain scalar, or one tagged integer, in a YAML integer form.
std::optional<std::int64_t> yamlInteger(const NodePtr& node) {
  if (!node || !node->isScalar()) return std::nullopt;
  bool untaggedPlain = node->tag.empty() && node->style == yaml::Style::plain;
  if (!untaggedPlain && node->tag != yaml::kIntTag) return std::nullopt;
  return yaml::plainInteger(node->text);
}

// C-locale floating-point reading of the whole text (no leading space).
std::optional<double> cFloat(std::string_view text) {
  if (text.empty() || leadingSpace(text) != 0 || text[0] == '\n' || text[0] == '\r') return std::nullopt;
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(text);
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, cLocale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

struct Unit {
  std::string_view suffix;
  double factor;
};

template <size_t N>
std::optional<std::int64_t> withUnits(const NodePtr& node, const std::array<Unit, N>& units, bool round) {
  if (auto direct = yamlInteger(node)) return direct;
  auto raw = ClashCompat::text(node);
  if (!raw) return std::nullopt;
  std::string text = ascii::toLower(ClashCompat::trim(*raw));
  for (const Unit& unit : units) {
    if (!text.ends_with(unit.suffix)) continue;
    std::string_view rest = ClashCompat::trim(std::string_view(text).substr(0, text.size() - unit.suffix.size()));
    auto number = cFloat(rest);
    if (!number) continue;
    double product = *number * unit.factor;
    return ClashCompat::checkedInteger(round ? std::round(product) : std::trunc(product));
  }
  return ClashCompat::decimalInteger(text);
}

}  // namespace

// ClashDict ---------------------------------------------------------------

std::optional<size_t> ClashDict::indexOf(std::string_view key) const {
  if (!index_.empty()) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return i;
  }
  return std::nullopt;
}

const NodePtr* ClashDict::find(std::string_view key) const {
  auto i = indexOf(key);
  return i ? &entries_[*i].value : nullptr;
}

NodePtr ClashDict::get(std::string_view key) const {
  const NodePtr* found = find(key);
  return found ? *found : nullptr;
}

void ClashDict::reindex() {
  index_.clear();
  if (entries_.size() <= kIndexThreshold) return;
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

void ClashDict::set(std::string key, NodePtr value) {
  if (auto i = indexOf(key)) {
    entries_[*i].value = std::move(value);
    return;
  }
  // Growing the vector may move short keys held in place: index again then.
  bool moves = entries_.size() == entries_.capacity();
  entries_.push_back({std::move(key), std::move(value)});
  if (moves || index_.empty()) {
    reindex();
  } else {
    index_.emplace(entries_.back().key, entries_.size() - 1);
  }
}

bool operator==(const ClashDict& a, const ClashDict& b) {
  if (a.size() != b.size()) return false;
  for (const auto& entry : a.entries_) {
    const NodePtr* other = b.find(entry.key);
    if (!other || !yaml::equal(entry.value, *other)) return false;
  }
  return true;
}

// Text helpers -------------------------------------------------------------

std::string_view ClashCompat::trim(std::string_view text) { return unicode::trimBlanks(text); }

std::optional<std::string_view> ClashCompat::canonicalKey(std::string_view key) {
  std::string lower = ascii::toLower(key);
  for (const KeyAlias& alias : kKeyAliases) {
    if (alias.alias == lower) return alias.canonical;
  }
  return std::nullopt;
}

// Mappings -----------------------------------------------------------------

ClashDict ClashCompat::dictionary(const NodePtr& mapping) {
  ClashDict dict;
  if (!mapping || !mapping->isMapping()) return dict;
  std::vector<yaml::Pair> pairs = yaml::resolvedPairs(*mapping);
  dict.reserve(pairs.size());
  for (yaml::Pair& pair : pairs) {
    auto key = text(pair.first);
    if (!key) continue;
    dict.set(std::string(*key), std::move(pair.second));
  }
  return dict;
}

ClashDict ClashCompat::normalize(const ClashDict& dict) {
  ClashDict result;
  result.reserve(dict.size());
  for (const auto& entry : dict.entries()) {
    auto canonical = canonicalKey(entry.key);
    // "alterId" lower-cases to one of its own aliases: the canonical spelling
    // is kept as it stands.
    if (!canonical || *canonical == entry.key) {
      result.set(entry.key, entry.value);
    } else if (!dict.contains(*canonical)) {
      // An alias counts only when the canonical key itself is absent; of
      // several aliases the later in document order wins.
      result.set(std::string(*canonical), entry.value);
    }
  }
  for (const NestedAlias& nested : kNestedAliases) {
    NodePtr flat = result.get(nested.flat);
    if (!flat) continue;
    ClashDict parent = dictionary(result.get(nested.parent));
    if (parent.contains(nested.child)) continue;
    parent.set(std::string(nested.child), flat);
    result.set(std::string(nested.parent), mappingNode(parent));
  }
  return result;
}

ClashDict ClashCompat::normalizedMapping(const NodePtr& node) {
  if (!node || !node->isMapping()) return {};
  return normalize(dictionary(node));
}

NodePtr ClashCompat::mappingNode(const ClashDict& dict) {
  std::vector<const ClashDict::Entry*> sorted;
  sorted.reserve(dict.size());
  for (const auto& entry : dict.entries()) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  std::vector<yaml::Pair> pairs;
  pairs.reserve(sorted.size());
  for (const auto* entry : sorted) pairs.emplace_back(Node::scalar(entry->key), entry->value);
  return Node::mapping(std::move(pairs));
}

// Coercions ----------------------------------------------------------------

std::optional<std::string_view> ClashCompat::text(const NodePtr& node) {
  if (!node) return std::nullopt;
  return node->textValue();
}

std::optional<std::string> ClashCompat::string(const NodePtr& node) {
  auto t = text(node);
  if (!t || t->empty()) return std::nullopt;
  return std::string(*t);
}

std::optional<std::string> ClashCompat::singleString(const NodePtr& node) {
  if (auto s = string(node)) return s;
  if (node && node->isSequence() && node->items().size() == 1) return string(node->items()[0]);
  return std::nullopt;
}

std::optional<bool> ClashCompat::boolean(const NodePtr& node) {
  auto t = text(node);
  if (!t) return std::nullopt;
  std::string word = ascii::toLower(trim(*t));
  if (word == "true" || word == "yes" || word == "on" || word == "1" || word == "y") return true;
  if (word == "false" || word == "no" || word == "off" || word == "0" || word == "n") return false;
  return std::nullopt;
}

std::optional<std::int64_t> ClashCompat::decimalInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> ClashCompat::checkedInteger(double value) {
  // 2^63 is exactly representable; every double below it converts safely.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> ClashCompat::integer(const NodePtr& node) {
  if (auto direct = yamlInteger(node)) return direct;
  auto t = text(node);
  if (!t) return std::nullopt;
  return decimalInteger(trim(*t));
}

std::optional<std::int64_t> ClashCompat::singleInt(const NodePtr& node) {
  if (auto i = integer(node)) return i;
  if (node && node->isSequence() && node->items().size() == 1) return integer(node->items()[0]);
  return std::nullopt;
}

std::optional<std::vector<std::string>> ClashCompat::stringList(const NodePtr& node) {
  if (!node) return std::nullopt;
  std::vector<std::string> out;
  if (node->isSequence()) {
    out.reserve(node->items().size());
    for (const NodePtr& item : node->items()) {
      if (auto t = text(item)) out.emplace_back(*t);
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  auto t = text(node);
  if (!t || t->empty()) return std::nullopt;
  if (t->find(',') == std::string_view::npos) return std::vector<std::string>{std::string(*t)};
  std::string_view rest = *t;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> ClashCompat::bandwidth(const NodePtr& node) {
  if (auto direct = yamlInteger(node)) return direct;
  auto raw = text(node);
  if (!raw) return std::nullopt;
  std::string text = ascii::toLower(trim(*raw));
  std::string_view view = text;
  for (std::string_view suffix : {"mbps", "mbit/s", "mbit", "mb/s", "mb", "m"}) {
    if (view.ends_with(suffix)) {
      view = trim(view.substr(0, view.size() - suffix.size()));
      break;
    }
  }
  std::string_view first = view;
  size_t start = view.find_first_not_of(' ');
  if (start != std::string_view::npos) {
    size_t end = view.find(' ', start);
    first = view.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }
  return decimalInteger(first);
}

std::optional<std::int64_t> ClashCompat::duration(const NodePtr& node) {
  static constexpr std::array<Unit, 5> kUnits = {{{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}}};
  return withUnits(node, kUnits, true);
}

std::optional<std::int64_t> ClashCompat::byteSize(const NodePtr& node) {
  static constexpr std::array<Unit, 7> kUnits = {{{"gb", 1073741824.0},
                                                 {"g", 1073741824.0},
                                                 {"mb", 1048576.0},
                                                 {"m", 1048576.0},
                                                 {"kb", 1024.0},
                                                 {"k", 1024.0},
                                                 {"b", 1.0}}};
  return withUnits(node, kUnits, false);
}

std::string ClashCompat::pluginOptionString(const ClashDict& dict) {
  std::vector<const ClashDict::Entry*> sorted;
  for (const auto& entry : dict.entries()) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  std::string out;
  auto append = [&](std::string_view piece) {
    if (!out.empty()) out += ';';
    out += piece;
  };
  for (const auto* entry : sorted) {
    auto flag = boolean(entry->value);
    if (flag) {
      if (*flag) append(entry->key);
      continue;
    }
    if (auto t = text(entry->value)) append(entry->key + "=" + std::string(*t));
  }
  return out;
}

}  // namespace vindle
