// Writes small IPv4 MaxMind DB files for tests: each prefix maps to one
// value given as already-encoded data.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vc::testing {

class MmdbWriter {
 public:
  // Encoders of the data section.
  static std::string str(const std::string& s) { return std::string(1, static_cast<char>((2 << 5) | s.size())) + s; }
  static std::string u16(uint16_t v) { return uint_bytes(5, v, 2); }
  static std::string u32(uint32_t v) { return uint_bytes(6, v, 4); }
  static std::string u64(uint64_t v) {
    std::string b = be(v, 8);
    return std::string(1, static_cast<char>(b.size())) + std::string(1, 2) + b;
  }
  static std::string map(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out(1, static_cast<char>((7 << 5) | pairs.size()));
    for (const auto& [k, v] : pairs) out += str(k) + v;
    return out;
  }
  static std::string array(const std::vector<std::string>& items) {
    std::string out(1, static_cast<char>(items.size()));
    out += static_cast<char>(4);
    for (const auto& i : items) out += i;
    return out;
  }

  void add(const char* cidr_addr, int prefix, const std::string& value) {
    uint32_t addr = 0;
    inet_pton(AF_INET, cidr_addr, &addr);
    addr = ntohl(addr);
    uint32_t offset = static_cast<uint32_t>(data_.size());
    data_ += value;
    if (nodes_.empty()) nodes_.push_back({});
    size_t node = 0;
    for (int depth = 0; depth < prefix; ++depth) {
      int bit = (addr >> (31 - depth)) & 1;
      Record& r = nodes_[node].side[bit];
      if (depth == prefix - 1) {
        r = Record{Record::kData, offset};
      } else {
        if (r.kind != Record::kNode) {
          nodes_.push_back({});
          nodes_[node].side[bit] = Record{Record::kNode, static_cast<uint32_t>(nodes_.size() - 1)};
        }
        node = nodes_[node].side[bit].value;
      }
    }
  }

  bool write(const std::string& path, const std::string& type) const {
    uint32_t count = static_cast<uint32_t>(nodes_.size());
    std::string out;
    for (const auto& n : nodes_) {
      for (const auto& r : n.side) {
        uint32_t v = r.kind == Record::kNode ? r.value : r.kind == Record::kData ? count + 16 + r.value : count;
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
      }
    }
    out += std::string(16, '\0');
    out += data_;
    out += "\xAB\xCD\xEFMaxMind.com";
    out += map({{"binary_format_major_version", u16(2)},
                {"binary_format_minor_version", u16(0)},
                {"build_epoch", u64(1700000000)},
                {"database_type", str(type)},
                {"description", map({})},
                {"ip_version", u16(4)},
                {"languages", array({})},
                {"node_count", u32(count)},
                {"record_size", u16(24)}});
    std::ofstream f(path, std::ios::binary);
    f << out;
    return static_cast<bool>(f);
  }

 private:
  struct Record {
    enum Kind { kEmpty, kNode, kData } kind = kEmpty;
    uint32_t value = 0;
  };
  struct Node {
    Record side[2];
  };
  static std::string be(uint64_t v, int max) {
    std::string b;
    for (int i = max - 1; i >= 0; --i) {
      char c = static_cast<char>(v >> (8 * i));
      if (b.empty() && c == 0) continue;
      b += c;
    }
    return b;
  }
  static std::string uint_bytes(int type, uint64_t v, int max) {
    std::string b = be(v, max);
    return std::string(1, static_cast<char>((type << 5) | b.size())) + b;
  }
  std::vector<Node> nodes_;
  std::string data_;
};

}  // namespace vc::testing
