#include "interception/rewrite.h"

#include <nlohmann/json.hpp>

#include "rewrite/header_edit.h"
#include "rewrite/pattern.h"

namespace vindle::interception {

struct RewriteEngine::Compiled {
  vc::rewrite::Pattern pattern;
};

namespace {

// How this server's stored rules read: "$n" takes as many digits as still
// name a group, "\x" inserts x; a search stopped at a limit leaves the text
// whole.
constexpr vc::rewrite::ReplaceOptions kBodyReplace{
    .tmpl = {.backslash = vc::rewrite::TemplateOptions::Backslash::kEscape, .multi_digit = true},
    .on_failure = vc::rewrite::ReplaceOptions::OnFailure::kLeaveSubject};

// A header rule sets every line with its name and adds none.
constexpr vc::rewrite::HeaderSet kHeaderSet{.every_line = true, .add_when_missing = false};

class ListLines final : public vc::rewrite::HeaderLines {
 public:
  explicit ListLines(HeaderList& list) : list_(list) {}
  std::size_t size() const override { return list_.size(); }
  std::string_view name(std::size_t i) const override { return list_[i].name; }
  std::string_view value(std::size_t i) const override { return list_[i].value; }
  bool set_value(std::size_t i, std::string_view value) override {
    list_[i].value.assign(value);
    return true;
  }
  bool append(std::string_view name, std::string_view value) override {
    list_.push_back({std::string(name), std::string(value)});
    return true;
  }
  void erase(std::size_t i) override { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i)); }

 private:
  HeaderList& list_;
};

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

RewriteEngine::RewriteEngine() : RewriteEngine(Options{}) {}
RewriteEngine::RewriteEngine(Options options) : options_(options) {}
RewriteEngine::~RewriteEngine() = default;
RewriteEngine::RewriteEngine(RewriteEngine&&) noexcept = default;
RewriteEngine& RewriteEngine::operator=(RewriteEngine&&) noexcept = default;

bool RewriteEngine::add_rule(RewriteRule rule, std::string* error) {
  std::unique_ptr<Compiled> compiled;
  if (rule.action == RewriteRule::Action::replace_header) {
    if (!is_token(rule.match_pattern)) {
      if (error != nullptr) *error = "header name is not a token";
      return false;
    }
    if (!is_safe_value(rule.replacement)) {
      if (error != nullptr) *error = "header value holds CR, LF or NUL";
      return false;
    }
  } else {
    compiled = std::make_unique<Compiled>();
    compiled->pattern = vc::rewrite::Pattern(rule.match_pattern, {.utf = true,
                                                                  .jit = options_.jit,
                                                                  .match_limit = options_.match_limit,
                                                                  .depth_limit = options_.depth_limit});
  }
  rules_.push_back(std::move(rule));
  compiled_.push_back(std::move(compiled));
  return true;
}

void RewriteEngine::remove_rule(std::string_view id) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].id == id) continue;
    if (out != i) {
      rules_[out] = std::move(rules_[i]);
      compiled_[out] = std::move(compiled_[i]);
    }
    ++out;
  }
  rules_.resize(out);
  compiled_.resize(out);
}

std::vector<RewriteRule> RewriteEngine::rules() const { return rules_; }

bool RewriteEngine::has_body_rules() const {
  for (const auto& r : rules_)
    if (r.action == RewriteRule::Action::replace_body) return true;
  return false;
}

bool RewriteEngine::empty() const { return rules_.empty(); }

void RewriteEngine::apply_header_rules(HeaderList& headers) const {
  ListLines lines(headers);
  for (const auto& rule : rules_) {
    if (rule.action == RewriteRule::Action::replace_header)
      (void)vc::rewrite::set_header(lines, rule.match_pattern, rule.replacement, kHeaderSet);
  }
}

std::string RewriteEngine::apply_body_rules(std::string text) const {
  std::string out;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const Compiled* c = compiled_[r].get();
    if (c == nullptr || !c->pattern) continue;
    if (vc::rewrite::replace_all(c->pattern, text, rules_[r].replacement, kBodyReplace, out).replaced > 0)
      text.swap(out);
  }
  return text;
}

namespace {

template <typename Message>
bool rewrite_message(const RewriteEngine& engine, Message& message, bool body_complete) {
  HeaderList before = message.headers;
  engine.apply_header_rules(message.headers);
  bool changed = message.headers != before;
  if (body_complete && !message.body.empty() && engine.has_body_rules() && is_utf8(message.body)) {
    std::string text(message.body.begin(), message.body.end());
    std::string after = engine.apply_body_rules(text);
    if (after != text) {
      message.body.assign(after.begin(), after.end());
      set_content_length(message.headers, message.body.size());
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool rewrite(const RewriteEngine& engine, HttpRequest& request, bool body_complete) {
  return rewrite_message(engine, request, body_complete);
}

bool rewrite(const RewriteEngine& engine, HttpResponse& response, bool body_complete) {
  return rewrite_message(engine, response, body_complete);
}

}  // namespace vindle::interception
