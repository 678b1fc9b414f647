#include "support/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "support/text.h"

namespace vindle {

namespace {

void appendEscaped(std::string& out, const std::string& s, bool escapeSlashes) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    // A run of characters written as they are goes over in one append.
    size_t plain = i;
    while (plain < n && p[plain] >= 0x20 && p[plain] < 0x80 && p[plain] != '"' && p[plain] != '\\' &&
           (p[plain] != '/' || !escapeSlashes))
      ++plain;
    if (plain > i) {
      out.append(reinterpret_cast<const char*>(p + i), plain - i);
      i = plain;
      continue;
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '/':
          if (escapeSlashes) out += "\\/";
          else out.push_back('/');
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence: copied whole, or U+FFFD for a byte that starts none.
    size_t len = unicode::utf8SequenceLength(s, i);
    if (len != 0) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.push_back('"');
}

void appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) throw JSONEncodingError("JSON cannot hold a NaN or infinite number");
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    out += (std::string_view(buf) == "-0") ? "0" : buf;
    return;
  }
  // Shortest text that reads back as the same double.
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  out += buf;
}

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Writes an array of `count` items, `item(i)` writing the i-th at `depth + 1`.
template <class WriteItem>
void writeArray(std::string& out, size_t count, const JSONStyle& style, int depth, WriteItem&& item) {
  if (count == 0) {
    out += "[]";
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    if (style.pretty) newline(out, depth + 1);
    item(i);
  }
  if (style.pretty) newline(out, depth);
  out.push_back(']');
}

void write(std::string& out, const Json& v, const JSONStyle& style, int depth);

// Writes an object, `member(value, depth)` writing each member's value.
template <class WriteValue>
void writeObject(std::string& out, const Json& v, const JSONStyle& style, int depth, WriteValue&& member) {
  if (v.empty()) {
    out += "{}";
    return;
  }
  std::vector<const std::pair<const std::string, Json>*> members;
  members.reserve(v.size());
  for (const auto& entry : v.get_ref<const Json::object_t&>()) members.push_back(&entry);
  if (style.sortedKeys) {
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  }
  out.push_back('{');
  bool first = true;
  for (const auto* entry : members) {
    if (!first) out.push_back(',');
    first = false;
    if (style.pretty) newline(out, depth + 1);
    appendEscaped(out, entry->first, style.escapeSlashes);
    out += style.pretty ? " : " : ":";
    member(*entry, depth + 1);
  }
  if (style.pretty) newline(out, depth);
  out.push_back('}');
}

void write(std::string& out, const Json& v, const JSONStyle& style, int depth) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: appendDouble(out, v.get<double>()); return;
    case Json::value_t::string: appendEscaped(out, v.get_ref<const std::string&>(), style.escapeSlashes); return;
    case Json::value_t::binary: throw JSONEncodingError("JSON cannot hold binary values");
    case Json::value_t::discarded: throw JSONEncodingError("discarded JSON value");
    case Json::value_t::array:
      writeArray(out, v.size(), style, depth, [&](size_t i) { write(out, v[i], style, depth + 1); });
      return;
    case Json::value_t::object:
      writeObject(out, v, style, depth,
                  [&](const std::pair<const std::string, Json>& entry, int at) { write(out, entry.second, style, at); });
      return;
  }
}

}  // namespace

std::string writeJSON(const Json& value, JSONStyle style) {
  std::string out;
  write(out, value, style, 0);
  return out;
}

std::string writeJSONWithList(const Json& object, std::string_view key, size_t count,
                              const std::function<Json(size_t)>& item, JSONStyle style) {
  if (!object.is_object() || !object.contains(key)) throw JSONEncodingError("the list's member is missing");
  std::string out;
  writeObject(out, object, style, 0, [&](const std::pair<const std::string, Json>& entry, int depth) {
    if (entry.first != key) {
      write(out, entry.second, style, depth);
      return;
    }
    writeArray(out, count, style, depth, [&](size_t i) {
      size_t before = out.size();
      write(out, item(i), style, depth + 1);
      // Room for the rest, judged by the first item: the text is not
      // copied again and again as it grows.
      if (i == 0) out.reserve(out.size() + (out.size() - before + 2 + 2 * depth) * (count - 1) * 9 / 8);
    });
  });
  return out;
}

// Deep documents are refused up front so that nothing downstream recurses
// without bound.
size_t jsonNestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

namespace {
constexpr size_t kMaxJSONDepth = 256;
}  // namespace

namespace {

std::optional<Json> parseWith(std::string_view text, const Json::parser_callback_t& callback, std::string* error) {
  if (jsonNestingDepth(text) > kMaxJSONDepth) {
    if (error) *error = "JSON nested deeper than " + std::to_string(kMaxJSONDepth) + " levels";
    return std::nullopt;
  }
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    if (error) {
      // Re-run with exceptions only to obtain the position and reason.
      try {
        auto ignored = Json::parse(text.begin(), text.end());
        (void)ignored;
      } catch (const Json::exception& e) {
        *error = e.what();
      }
    }
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Json> parseJSON(std::string_view text, std::string* error) { return parseWith(text, nullptr, error); }

std::optional<Json> parseJSONMembers(std::string_view text, const std::vector<std::string_view>& keys,
                                     std::string* error) {
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // A top-level member not asked for is skipped with everything in it.
    if (depth == 1 && event == Json::parse_event_t::key)
      return std::find(keys.begin(), keys.end(), parsed.get_ref<const std::string&>()) != keys.end();
    return true;
  };
  return parseWith(text, callback, error);
}

std::optional<Json> parseJSONWithout(std::string_view text, std::string_view outer, std::string_view inner,
                                     std::string* error) {
  std::string current;  // the top-level member being read
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::key) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    if (depth == 1) {
      current = key;
      return true;
    }
    // Keys at depth 2 belong to an object that is a top-level member's value.
    return !(depth == 2 && current == outer && key == inner);
  };
  return parseWith(text, callback, error);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<bool> boolMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> numberMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

const Json* objectMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* arrayMember(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace vindle
