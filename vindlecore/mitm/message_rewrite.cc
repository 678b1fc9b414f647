#include "mitm/message_rewrite.h"

#include <cJSON.h>
#include <stdio.h>

#include <optional>
#include <vector>

#include "common/log.h"
#include "mitm/http_message.h"
#include "rewrite/header_edit.h"
#include "rewrite/pattern.h"

namespace vc::mitm {
namespace {

const char* direction_word(bool is_response) { return is_response ? "response" : "request"; }

bool url_matches(const vc_regex_t* re, std::string_view url) {
  return re != nullptr && vc_regex_match(re, url.data() != nullptr ? url.data() : "", url.size(), 0, nullptr) > 0;
}

// The header lines of a message held whole (head, then body), edited in
// place: no edit makes the message longer than `capacity`, and no added line
// is 700 bytes or longer. A line's name is what comes before its first
// colon; its value starts after the spaces and tabs that follow and ends at
// the line's end.
class HeadLines final : public rewrite::HeaderLines {
 public:
  HeadLines(std::string& message, size_t& head_len, size_t capacity)
      : message_(message), head_len_(head_len), capacity_(capacity) {
    std::string_view head(message.data(), head_len);
    size_t lf = head.find('\n');
    if (lf == std::string_view::npos) return;
    lines_.reserve(16);
    for (size_t at = lf + 1; at < head.size();) {
      size_t end = head.find('\n', at);
      size_t next = end == std::string_view::npos ? head.size() : end + 1;
      std::string_view line = head.substr(at, next - at);
      if (line == "\r\n" || line == "\n") break;
      Line span{at, at, next, next, next};
      size_t colon = line.find(':');
      size_t stop = line.find_first_of("\r\n");
      if (colon != std::string_view::npos && colon < stop) {
        span.name_end = at + colon;
        http::ValueSpan value = http::value_span(head, span.name_end + 1, next);
        span.value_start = value.start;
        span.value_end = value.end;
      }
      lines_.push_back(span);
      at = next;
    }
  }

  size_t size() const override { return lines_.size(); }
  std::string_view name(size_t i) const override {
    return std::string_view(message_).substr(lines_[i].start, lines_[i].name_end - lines_[i].start);
  }
  std::string_view value(size_t i) const override {
    return std::string_view(message_).substr(lines_[i].value_start, lines_[i].value_end - lines_[i].value_start);
  }
  bool set_value(size_t i, std::string_view value) override {
    Line& line = lines_[i];
    size_t old_len = line.value_end - line.value_start;
    if (message_.size() - old_len + value.size() > capacity_) return false;
    message_.replace(line.value_start, old_len, value);
    auto delta = static_cast<std::ptrdiff_t>(value.size()) - static_cast<std::ptrdiff_t>(old_len);
    line.value_end += delta;
    line.next += delta;
    shift(i + 1, delta);
    return true;
  }
  bool append(std::string_view name, std::string_view value) override {
    std::string line = std::string(name) + ": " + std::string(value) + "\r\n";
    if (line.size() >= 700 || message_.size() + line.size() > capacity_) return false;
    size_t at = head_len_ >= 2 && message_.compare(head_len_ - 2, 2, "\r\n") == 0 ? head_len_ - 2 : head_len_ - 1;
    message_.insert(at, line);
    head_len_ += line.size();
    size_t name_end = at + name.size();
    lines_.push_back({at, name_end, name_end + 2, name_end + 2 + value.size(), at + line.size()});
    return true;
  }
  void erase(size_t i) override {
    size_t len = lines_[i].next - lines_[i].start;
    message_.erase(lines_[i].start, len);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
    shift(i, -static_cast<std::ptrdiff_t>(len));
  }

 private:
  struct Line {
    size_t start, name_end, value_start, value_end, next;
  };
  // Moves the lines from `first` on, and the head's end, by `delta` bytes.
  void shift(size_t first, std::ptrdiff_t delta) {
    for (size_t k = first; k < lines_.size(); ++k) {
      Line& l = lines_[k];
      for (size_t* o : {&l.start, &l.name_end, &l.value_start, &l.value_end, &l.next}) *o += delta;
    }
    head_len_ += delta;
  }

  std::string& message_;
  size_t& head_len_;
  size_t capacity_;
  std::vector<Line> lines_;
};

bool apply_one_header(const HeaderRule& rule, HeadLines& lines) {
  switch (rule.action) {
    case kHeaderAdd:
      return lines.append(rule.name, rule.value);
    case kHeaderDelete:
      return rewrite::remove_header(lines, rule.name) > 0;
    case kHeaderReplace:
      return rewrite::set_header(lines, rule.name, rule.value, {.every_line = false, .add_when_missing = true});
    case kHeaderSetEvery:
      return rewrite::set_header(lines, rule.name, rule.value, {.every_line = true, .add_when_missing = false});
    case kHeaderReplacePattern: {
      size_t i = rewrite::find_header(lines, rule.name);
      if (i == rewrite::kNoLine) return false;
      std::string value(lines.value(i).substr(0, 1023));
      Match m;
      if (!search(rule.value_pattern.get(), value, 0, m)) return false;
      std::string replaced = value.substr(0, m.start());
      rewrite::expand(rule.value, value, m, rule_template(1023), replaced);
      replaced.append(value, m.end());
      if (replaced.size() >= 1024 || !http::is_clean_value(replaced)) return false;
      return lines.set_value(i, replaced);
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

// Whether a body is UTF-8, read once per message: rules that apply to text
// only leave text text.
struct TextCheck {
  enum { kUnread, kText, kNotText } state = kUnread;
  bool holds(const std::string& body) {
    if (state == kUnread) state = http::is_utf8(body) ? kText : kNotText;
    return state == kText;
  }
};

bool apply_pattern(const BodyRule& rule, bool is_response, std::string_view url, std::string& body, TextCheck& text) {
  const rewrite::Pattern* find = regex_pattern(rule.find.get());
  if (find == nullptr) return false;
  if (rule.text_only && !text.holds(body)) return false;
  std::string out;
  rewrite::ReplaceOptions how{.tmpl = rule.tmpl, .on_failure = rewrite::ReplaceOptions::OnFailure::kKeepDone};
  if (rewrite::replace_all(*find, body, rule.replacement, how, out).replaced == 0) return false;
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
  std::optional<HeadLines> lines;  // read when the first rule applies
  for (const HeaderRule& rule : rules.header_rules) {
    if (rule.is_response != is_response || !url_matches(rule.url.get(), url)) continue;
    if (!lines) lines.emplace(message, head_len, capacity);
    if (!apply_one_header(rule, *lines)) continue;
    ++changes;
    static const char* const kWords[] = {"", "add", "del", "replace", "replace", "replace"};
    vc_logf(2, "[HDR-REWRITE] http-%s %s %s=>%.*s", direction_word(is_response), rule.name.c_str(),
            kWords[rule.action], static_cast<int>(url.size()), url.data());
  }
  return changes;
}

int apply_body_rules(const Rules& rules, bool is_response, std::string_view url, std::string& message,
                     size_t& head_len, size_t capacity) {
  std::string body = message.substr(head_len);
  int changes = 0;
  TextCheck text;
  for (const BodyRule& rule : rules.body_rules) {
    if (rule.is_response != is_response || !url_matches(rule.url.get(), url)) continue;
    bool changed = rule.mode == kBodyPattern ? apply_pattern(rule, is_response, url, body, text)
                                             : apply_json(rule, is_response, url, body);
    if (!changed) continue;
    ++changes;
    if (!rule.text_only) text.state = TextCheck::kUnread;
  }
  if (changes == 0) return 0;
  if (head_len + body.size() + 16 > capacity) {
    vc_logf(3, "[BODY-REWRITE] skip %.*s: rewritten body exceeds buffer", static_cast<int>(url.size()), url.data());
    return 0;
  }
  std::string head = message.substr(0, head_len);
  vc::http1::set_content_length(head, body.size());
  head_len = head.size();
  message = std::move(head);
  message += body;
  return changes;
}

}  // namespace vc::mitm
