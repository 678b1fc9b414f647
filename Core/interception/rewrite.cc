#include "interception/rewrite.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "http1_codec/head.h"
#include "mitm/rules.h"
#include "rewrite/pattern.h"
#include "route/regex.h"

namespace vindle::interception {

namespace {

// How this server's stored rules read: "$n" takes as many digits as still
// name a group, "\x" inserts x.
constexpr vc::rewrite::TemplateOptions kBodyTemplate{.backslash = vc::rewrite::TemplateOptions::Backslash::kEscape,
                                                     .multi_digit = true};

// Every URL: the rules of this form apply to every message.
vc::mitm::RegexPtr any_url() {
  char error[128];
  return vc::mitm::RegexPtr(vc_regex_compile("", 0, error, sizeof error));
}

}  // namespace

std::string_view action_text(RewriteRule::Action action) {
  return action == RewriteRule::Action::replace_body ? "replaceBody" : "replaceHeader";
}

std::optional<RewriteRule> rule_from_json(const nlohmann::json& j, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<RewriteRule> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (!j.is_object()) return fail("a rule is not an object");
  RewriteRule rule;
  for (const char* key : {"id", "action", "matchPattern", "replacement"}) {
    auto it = j.find(key);
    if (it == j.end()) return fail(std::string("key \"") + key + "\" is missing");
    if (!it->is_string()) return fail(std::string("key \"") + key + "\" is not a string");
  }
  rule.id = j["id"].get<std::string>();
  std::string action = j["action"].get<std::string>();
  if (action == "replaceBody") {
    rule.action = RewriteRule::Action::replace_body;
  } else if (action == "replaceHeader") {
    rule.action = RewriteRule::Action::replace_header;
  } else {
    return fail("unknown action \"" + action + "\"");
  }
  rule.match_pattern = j["matchPattern"].get<std::string>();
  rule.replacement = j["replacement"].get<std::string>();
  return rule;
}

nlohmann::json rule_to_json(const RewriteRule& rule) {
  nlohmann::ordered_json j;
  j["id"] = rule.id;
  j["action"] = action_text(rule.action);
  j["matchPattern"] = rule.match_pattern;
  j["replacement"] = rule.replacement;
  return nlohmann::json::parse(j.dump());
}

bool RewriteEngine::add_rule(RewriteRule rule, std::string* error) {
  if (rule.action == RewriteRule::Action::replace_header) {
    if (!vc::http1::is_token(rule.match_pattern)) {
      if (error != nullptr) *error = "header name is not a token";
      return false;
    }
    if (!vc::http1::is_clean_value(rule.replacement)) {
      if (error != nullptr) *error = "header value holds CR, LF or NUL";
      return false;
    }
  }
  std::lock_guard lock(compiled_mutex_);
  rules_.push_back(std::move(rule));
  compiled_.reset();
  return true;
}

void RewriteEngine::remove_rule(std::string_view id) {
  std::lock_guard lock(compiled_mutex_);
  std::erase_if(rules_, [id](const RewriteRule& r) { return r.id == id; });
  compiled_.reset();
}

bool RewriteEngine::has_body_rules() const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [](const RewriteRule& r) { return r.action == RewriteRule::Action::replace_body; });
}

std::shared_ptr<const vc::mitm::Rules> RewriteEngine::compile() const {
  std::lock_guard lock(compiled_mutex_);
  if (compiled_) return compiled_;
  auto out = std::make_shared<vc::mitm::Rules>();
  for (const RewriteRule& rule : rules_) {
    for (bool response : {false, true}) {
      if (rule.action == RewriteRule::Action::replace_header) {
        vc::mitm::HeaderRule h;
        h.url = any_url();
        h.is_response = response;
        h.name = rule.match_pattern;
        h.action = vc::mitm::kHeaderSetEvery;
        h.value = rule.replacement;
        out->header_rules.push_back(std::move(h));
        continue;
      }
      char error[256];
      vc::mitm::BodyRule b;
      b.find.reset(vc::regex_compile_utf(rule.match_pattern.c_str(), error, sizeof error));
      if (!b.find) break;  // never applies
      b.url = any_url();
      b.is_response = response;
      b.replacement = rule.replacement;
      b.mode = vc::mitm::kBodyPattern;
      b.tmpl = kBodyTemplate;
      b.text_only = true;
      out->body_rules.push_back(std::move(b));
    }
  }
  compiled_ = out;
  return out;
}

}  // namespace vindle::interception
