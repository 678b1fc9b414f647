#include "mitm/message_rewrite.h"

#include <cJSON.h>
#include <stdio.h>

#include "common/log.h"
#include "mitm/http_message.h"

namespace vc::mitm {
namespace {

const char* direction_word(bool is_response) { return is_response ? "response" : "request"; }

bool url_matches(const vc_regex_t* re, std::string_view url) {
  Match m;
  return search(re, url, 0, m);
}

// Where a new header line goes: before the header's final empty line.
size_t insert_point(const std::string& message, size_t head_len) {
  return head_len >= 2 && message.compare(head_len - 2, 2, "\r\n") == 0 ? head_len - 2 : head_len - 1;
}

bool add_line(std::string& message, size_t& head_len, size_t capacity, const std::string& name,
              const std::string& value) {
  std::string line = name + ": " + value + "\r\n";
  if (line.size() >= 700 || message.size() + line.size() > capacity) return false;
  message.insert(insert_point(message, head_len), line);
  head_len += line.size();
  return true;
}

bool apply_one_header(const HeaderRule& rule, std::string& message, size_t& head_len, size_t capacity) {
  std::string_view head(message.data(), head_len);
  switch (rule.action) {
    case kHeaderAdd:
      return add_line(message, head_len, capacity, rule.name, rule.value);
    case kHeaderDelete: {
      bool changed = false;
      while (auto line = http::find_header_line(std::string_view(message.data(), head_len), rule.name)) {
        message.erase(line->start, line->next - line->start);
        head_len -= line->next - line->start;
        changed = true;
      }
      return changed;
    }
    case kHeaderReplace: {
      auto line = http::find_header_line(head, rule.name);
      if (!line) return add_line(message, head_len, capacity, rule.name, rule.value);
      size_t old_len = line->value_end - line->value_start;
      if (message.size() - old_len + rule.value.size() > capacity) return false;
      message.replace(line->value_start, old_len, rule.value);
      head_len = head_len - old_len + rule.value.size();
      return true;
    }
    case kHeaderReplacePattern: {
      auto line = http::find_header_line(head, rule.name);
      if (!line) return false;
      std::string value = message.substr(line->value_start, std::min<size_t>(line->value_end - line->value_start, 1023));
      Match m;
      if (!search(rule.value_pattern.get(), value, 0, m)) return false;
      std::string replaced = value.substr(0, static_cast<size_t>(m.offsets[0])) + expand(rule.value, value, m, 1023) +
                             value.substr(static_cast<size_t>(m.offsets[1]));
      if (replaced.size() >= 1024 || !http::is_clean_value(replaced)) return false;
      size_t old_len = line->value_end - line->value_start;
      if (message.size() - old_len + replaced.size() > capacity) return false;
      message.replace(line->value_start, old_len, replaced);
      head_len = head_len - old_len + replaced.size();
      return true;
    }
    default:
      return false;
  }
}

// Follows `count` segments of the path from the root: the node reached, or
// null when absent; `wrong_type` is set when a node on the way has the wrong type.
cJSON* walk(cJSON* root, const std::vector<PathSegment>& path, size_t count, bool& wrong_type) {
  wrong_type = false;
  cJSON* node = root;
  for (size_t k = 0; k < count; ++k) {
    const PathSegment& seg = path[k];
    if (node == nullptr || cJSON_IsNull(node)) return nullptr;
    if (seg.is_index ? !cJSON_IsArray(node) : !cJSON_IsObject(node)) {
      wrong_type = true;
      return nullptr;
    }
    if (seg.is_index) {
      int64_t size = cJSON_GetArraySize(node);
      int64_t i = seg.index < 0 ? size + seg.index : seg.index;
      node = i >= 0 && i < size ? cJSON_GetArrayItem(node, static_cast<int>(i)) : nullptr;
    } else {
      node = cJSON_GetObjectItemCaseSensitive(node, seg.name.c_str());
    }
  }
  return node;
}

cJSON* new_container(const PathSegment& next) { return next.is_index ? cJSON_CreateArray() : cJSON_CreateObject(); }

bool apply_json(const BodyRule& rule, bool is_response, std::string_view url, std::string& body) {
  JsonPtr doc(cJSON_ParseWithLength(body.data(), body.size()));
  if (!doc) return false;
  bool wrong = false;
  cJSON* target = json_path_get(doc.get(), rule.path, wrong);
  if (wrong) return false;
  const char* action = "";
  if (rule.mode == kJsonAdd) {
    if (target != nullptr) return false;
    if (!json_path_set(doc.get(), rule.path, cJSON_Duplicate(rule.value.get(), 1))) return false;
    action = "add";
  } else if (rule.mode == kJsonReplace) {
    if (target == nullptr) return false;
    if (!json_path_set(doc.get(), rule.path, cJSON_Duplicate(rule.value.get(), 1))) return false;
    action = "replace";
  } else {
    if (target == nullptr) return false;
    bool w = false;
    cJSON* parent = walk(doc.get(), rule.path, rule.path.size() - 1, w);
    if (parent == nullptr) return false;
    const PathSegment& last = rule.path.back();
    if (last.is_index) {
      int64_t size = cJSON_GetArraySize(parent);
      int64_t i = last.index < 0 ? size + last.index : last.index;
      cJSON_DeleteItemFromArray(parent, static_cast<int>(i));
    } else {
      cJSON_DeleteItemFromObjectCaseSensitive(parent, last.name.c_str());
    }
    action = "del";
  }
  char* printed = cJSON_PrintUnformatted(doc.get());
  if (printed == nullptr) return false;
  body.assign(printed);
  cJSON_free(printed);
  vc_logf(2, "[BODY-REWRITE] %s-json-%s %.*s (%d bytes)", direction_word(is_response), action,
          static_cast<int>(url.size()), url.data(), static_cast<int>(body.size()));
  return true;
}

bool apply_pattern(const BodyRule& rule, bool is_response, std::string_view url, std::string& body) {
  std::string out;
  size_t at = 0;
  bool found = false;
  while (at <= body.size()) {
    Match m;
    if (!search(rule.find.get(), body, at, m)) break;
    found = true;
    size_t s = static_cast<size_t>(m.offsets[0]), e = static_cast<size_t>(m.offsets[1]);
    out.append(body, at, s - at);
    out.append(expand(rule.replacement, body, m, 1023));
    if (e == s) {
      if (s < body.size()) out.push_back(body[s]);
      at = s + 1;
    } else {
      at = e;
    }
  }
  if (!found) return false;
  if (at < body.size()) out.append(body, at, std::string::npos);
  body = std::move(out);
  vc_logf(2, "[BODY-REWRITE] http-%s %.*s (%d bytes)", direction_word(is_response), static_cast<int>(url.size()),
          url.data(), static_cast<int>(body.size()));
  return true;
}

}  // namespace

cJSON* json_path_get(cJSON* root, const std::vector<PathSegment>& path, bool& wrong_type) {
  cJSON* node = walk(root, path, path.size(), wrong_type);
  if (node != nullptr && (cJSON_IsNull(node) || cJSON_IsFalse(node))) return nullptr;
  return node;
}

bool json_path_set(cJSON* root, const std::vector<PathSegment>& path, cJSON* value) {
  JsonPtr owned(value);
  if (root == nullptr || path.empty() || !owned) return false;
  cJSON* node = root;
  for (size_t k = 0; k < path.size(); ++k) {
    const PathSegment& seg = path[k];
    bool last = k + 1 == path.size();
    if (seg.is_index) {
      if (!cJSON_IsArray(node)) return false;
      int64_t size = cJSON_GetArraySize(node);
      int64_t i = seg.index < 0 ? size + seg.index : seg.index;
      if (i < 0 || i > 100000) return false;
      while (cJSON_GetArraySize(node) <= i) cJSON_AddItemToArray(node, cJSON_CreateNull());
      if (last) return cJSON_ReplaceItemInArray(node, static_cast<int>(i), owned.release());
      cJSON* child = cJSON_GetArrayItem(node, static_cast<int>(i));
      if (cJSON_IsNull(child)) {
        child = new_container(path[k + 1]);
        cJSON_ReplaceItemInArray(node, static_cast<int>(i), child);
      }
      node = child;
    } else {
      if (!cJSON_IsObject(node)) return false;
      cJSON* child = cJSON_GetObjectItemCaseSensitive(node, seg.name.c_str());
      if (last) {
        if (child != nullptr) return cJSON_ReplaceItemInObjectCaseSensitive(node, seg.name.c_str(), owned.release());
        cJSON_AddItemToObject(node, seg.name.c_str(), owned.release());
        return true;
      }
      if (child == nullptr || cJSON_IsNull(child)) {
        cJSON* made = new_container(path[k + 1]);
        if (child == nullptr) cJSON_AddItemToObject(node, seg.name.c_str(), made);
        else cJSON_ReplaceItemInObjectCaseSensitive(node, seg.name.c_str(), made);
        child = made;
      }
      node = child;
    }
  }
  return false;
}

int apply_header_rules(const Rules& rules, bool is_response, std::string_view url, std::string& message,
                       size_t& head_len, size_t capacity) {
  int changes = 0;
  for (const HeaderRule& rule : rules.header_rules) {
    if (rule.is_response != is_response || !url_matches(rule.url.get(), url)) continue;
    if (!apply_one_header(rule, message, head_len, capacity)) continue;
    ++changes;
    static const char* const kWords[] = {"", "add", "del", "replace", "replace"};
    vc_logf(2, "[HDR-REWRITE] http-%s %s %s=>%.*s", direction_word(is_response), rule.name.c_str(),
            kWords[rule.action], static_cast<int>(url.size()), url.data());
  }
  return changes;
}

int apply_body_rules(const Rules& rules, bool is_response, std::string_view url, std::string& message,
                     size_t& head_len, size_t capacity) {
  std::string body = message.substr(head_len);
  int changes = 0;
  for (const BodyRule& rule : rules.body_rules) {
    if (rule.is_response != is_response || !url_matches(rule.url.get(), url)) continue;
    bool changed = rule.mode == kBodyPattern ? apply_pattern(rule, is_response, url, body)
                                             : apply_json(rule, is_response, url, body);
    if (changed) ++changes;
  }
  if (changes == 0) return 0;
  if (head_len + body.size() + 16 > capacity) {
    vc_logf(3, "[BODY-REWRITE] skip %.*s: rewritten body exceeds buffer", static_cast<int>(url.size()), url.data());
    return 0;
  }
  std::string head = message.substr(0, head_len);
  if (auto line = http::find_header_line(head, "Content-Length")) {
    head.replace(line->value_start, line->value_end - line->value_start, std::to_string(body.size()));
  }
  head_len = head.size();
  message = std::move(head);
  message += body;
  return changes;
}

}  // namespace vc::mitm
