#include "storage/property_list.h"

#include "support/base64.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vindle::storage {

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

constexpr int kMaxDepth = 64;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
  if (node == nullptr || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return PlistValue(v);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      return PlistValue(std::string(p ? p : "", p ? length : 0));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return PlistValue(Date::fromReferenceSeconds(sec + usec / 1e6));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      return PlistValue(PlistData{std::string(p ? p : "", p ? length : 0)});
    }
    case PLIST_ARRAY: {
      PlistArray array;
      std::uint32_t n = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDict dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (value == nullptr) {
          std::free(key);
          break;
        }
        auto item = fromNode(value, depth + 1);
        std::string name = key ? key : "";
        std::free(key);
        if (!item) {
          std::free(it);
          return std::nullopt;
        }
        dict.emplace(std::move(name), std::move(*item));
      }
      std::free(it);
      return PlistValue(std::move(dict));
    }
    default:
      return std::nullopt;
  }
}

plist_t toNode(const PlistValue& value) {
  struct Visitor {
    plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
    plist_t operator()(std::int64_t v) const { return plist_new_uint(static_cast<std::uint64_t>(v)); }
    plist_t operator()(double v) const { return plist_new_real(v); }
    plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
    plist_t operator()(const Date& d) const {
      double s = d.referenceSeconds();
      if (!std::isfinite(s)) s = 0;
      double whole = std::floor(s);
      whole = std::clamp(whole, double(std::numeric_limits<std::int32_t>::min()),
                         double(std::numeric_limits<std::int32_t>::max()));
      auto usec = static_cast<std::int32_t>(std::lround((s - whole) * 1e6));
      if (usec >= 1000000) usec = 999999;
      return plist_new_date(static_cast<std::int32_t>(whole), usec);
    }
    plist_t operator()(const PlistData& d) const { return plist_new_data(d.bytes.data(), d.bytes.size()); }
    plist_t operator()(const PlistArray& a) const {
      plist_t node = plist_new_array();
      for (const auto& item : a) plist_array_append_item(node, toNode(item));
      return node;
    }
    plist_t operator()(const PlistDict& m) const {
      plist_t node = plist_new_dict();
      for (const auto& [k, v] : m) plist_dict_set_item(node, k.c_str(), toNode(v));
      return node;
    }
  };
  return std::visit(Visitor{}, value.value);
}

}  // namespace

std::optional<PlistDict> parsePropertyListDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (root && bytes.starts_with("bplist00")) {
    // A binary list may hold a dictionary key with a NUL inside, on which the
    // library's key reader aborts the process. Its XML form never does: the
    // tree is read from that instead.
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    raw = nullptr;
    if (xml != nullptr) {
      plist_from_xml(xml, length, &raw);
      plist_to_xml_free(xml);
    }
    root.reset(raw);
  }
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  auto value = fromNode(root.get(), 0);
  if (!value) return std::nullopt;
  return std::move(std::get<PlistDict>(value->value));
}

namespace {

std::string xmlOf(const PlistPtr& root) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string out(xml ? xml : "", xml ? length : 0);
  if (xml) plist_to_xml_free(xml);
  return out;
}

}  // namespace

std::string writePropertyListXML(const PlistDict& dict) {
  PlistPtr root(plist_new_dict());
  for (const auto& [k, v] : dict) plist_dict_set_item(root.get(), k.c_str(), toNode(v));
  return xmlOf(root);
}

std::string writeDataDictionaryXML(const std::map<std::string, std::string>& entries) {
  // The library's own form, written straight: its dictionary of tens of
  // thousands of items cost more than the rest of an import's storing. A key
  // holding a NUL (which the library cuts short, possibly onto another key)
  // goes through the library itself.
  if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.first.find('\0') != std::string::npos; })) {
    PlistDict dict;
    for (const auto& [key, value] : entries) dict.emplace(key, PlistValue(PlistData{value}));
    return writePropertyListXML(dict);
  }
  static constexpr std::string_view kProlog =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  // One level deep, data lines hold 68 characters (51 bytes) each.
  constexpr size_t kLine = 68;
  std::string out(kProlog);
  if (entries.empty()) {
    out += "<dict/>\n</plist>\n";
    return out;
  }
  size_t size = out.size() + 32;
  for (const auto& [key, value] : entries) {
    size_t encoded = (value.size() + 2) / 3 * 4;
    size += key.size() * 5 / 4 + 32 + encoded + (encoded / kLine + 1) * 2;
  }
  out.reserve(size);
  out += "<dict>\n";
  for (const auto& [key, value] : entries) {
    out += "\t<key>";
    for (char c : key) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
      }
    }
    out += "</key>\n\t<data>\n";
    std::string encoded = base64Encode(value);
    for (size_t at = 0; at < encoded.size(); at += kLine) {
      out.push_back('\t');
      out.append(encoded, at, kLine);
      out.push_back('\n');
    }
    out += "\t</data>\n";
  }
  out += "</dict>\n</plist>\n";
  return out;
}

std::optional<std::map<std::string, std::string>> readDataDictionaryXML(std::string_view text) {
  static constexpr std::string_view kProlog =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  auto take = [&text](std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
  };
  std::map<std::string, std::string> out;
  if (!take(kProlog)) return std::nullopt;
  if (take("<dict/>\n</plist>\n")) return text.empty() ? std::optional(std::move(out)) : std::nullopt;
  if (!take("<dict>\n")) return std::nullopt;
  std::string key, encoded;
  while (take("\t<key>")) {
    // Printable ASCII with the three escapes the writer makes; the general
    // reader's other entities, spacing and bytes are left to it.
    key.clear();
    for (;;) {
      if (text.empty()) return std::nullopt;
      char c = text.front();
      if (c == '<') break;
      if (c == '&') {
        if (take("&amp;")) key.push_back('&');
        else if (take("&lt;")) key.push_back('<');
        else if (take("&gt;")) key.push_back('>');
        else return std::nullopt;
        continue;
      }
      if (c < 0x20 || c > 0x7e || c == '>') return std::nullopt;
      key.push_back(c);
      text.remove_prefix(1);
    }
    if (key.empty() || key.front() == ' ' || key.back() == ' ') return std::nullopt;
    // In the writer's (sorted) order, so no key repeats.
    if (!out.empty() && !(out.rbegin()->first < key)) return std::nullopt;
    if (!take("</key>\n\t<data>\n")) return std::nullopt;
    encoded.clear();
    while (!take("\t</data>\n")) {
      if (!take("\t")) return std::nullopt;
      size_t end = text.find('\n');
      if (end == std::string_view::npos || end == 0) return std::nullopt;
      encoded.append(text.substr(0, end));
      text.remove_prefix(end + 1);
    }
    auto bytes = base64Decode(encoded);
    if (!bytes) return std::nullopt;
    out.emplace_hint(out.end(), key, std::move(*bytes));
  }
  if (!take("</dict>\n</plist>\n") || !text.empty()) return std::nullopt;
  return out;
}

}  // namespace vindle::storage
