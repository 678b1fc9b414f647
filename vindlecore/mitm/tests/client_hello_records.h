// ClientHello records built by hand for the peek and server tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vc::mitm::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A ClientHello whose extensions are `extensions` (type, body) in order.
inline Bytes client_hello(const std::vector<std::pair<int, Bytes>>& extensions) {
  Bytes ext;
  for (const auto& [type, body] : extensions) {
    put16(ext, static_cast<std::size_t>(type));
    put16(ext, body.size());
    ext.insert(ext.end(), body.begin(), body.end());
  }
  Bytes hello = {3, 3};
  hello.resize(hello.size() + 32, 7);  // random
  hello.push_back(32);
  hello.resize(hello.size() + 32, 9);  // session id
  put16(hello, 2);
  hello.push_back(0x13);
  hello.push_back(0x01);
  hello.push_back(1);
  hello.push_back(0);
  put16(hello, ext.size());
  hello.insert(hello.end(), ext.begin(), ext.end());
  Bytes hs = {1, 0};
  put16(hs, hello.size());
  hs.insert(hs.end(), hello.begin(), hello.end());
  Bytes record = {22, 3, 1};
  put16(record, hs.size());
  record.insert(record.end(), hs.begin(), hs.end());
  return record;
}

inline Bytes sni(const std::vector<std::pair<int, std::string>>& entries) {
  Bytes list;
  for (const auto& [type, name] : entries) {
    list.push_back(static_cast<std::uint8_t>(type));
    put16(list, name.size());
    list.insert(list.end(), name.begin(), name.end());
  }
  Bytes body;
  put16(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  return body;
}

}  // namespace vc::mitm::test
