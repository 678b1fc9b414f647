#define PCRE2_CODE_UNIT_WIDTH 8
#include "rewrite/pattern.h"

#include <pcre2.h>

#include <atomic>

namespace vc::rewrite {

struct Match::Data {
  pcre2_match_data* md = nullptr;
  uint32_t pairs = 0;  // capacity
  ~Data() { pcre2_match_data_free(md); }
};

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  uint32_t groups = 1;  // counting the whole match
  bool utf = false;
  void (*on_limit)(uint64_t) = nullptr;
  mutable std::atomic<uint64_t> limit_hits{0};
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Match::Match() = default;
Match::~Match() = default;
Match::Match(Match&&) noexcept = default;
Match& Match::operator=(Match&&) noexcept = default;

bool Match::group(uint32_t n, size_t& start, size_t& end) const {
  if (n >= pairs_ || data_ == nullptr) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_->md);
  if (ov[2 * n] == PCRE2_UNSET) return false;
  start = ov[2 * n];
  end = ov[2 * n + 1];
  return true;
}

size_t Match::start() const { return pairs_ > 0 ? pcre2_get_ovector_pointer(data_->md)[0] : 0; }
size_t Match::end() const { return pairs_ > 0 ? pcre2_get_ovector_pointer(data_->md)[1] : 0; }

Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

Pattern::Pattern(std::string_view text, const PatternOptions& options, std::string* error) {
  auto impl = std::make_unique<Impl>();
  int code = 0;
  PCRE2_SIZE offset = 0;
  uint32_t flags = (options.utf ? PCRE2_UTF : 0u) | (options.caseless ? PCRE2_CASELESS : 0u);
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : ""), text.size(),
                             flags, &code, &offset, nullptr);
  if (impl->code == nullptr) {
    if (error != nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(code, message, sizeof message);
      *error = reinterpret_cast<const char*>(message);
      *error += " (at offset " + std::to_string(offset) + ")";
    }
    return;
  }
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->context == nullptr) {
    if (error != nullptr) *error = "out of memory";
    return;
  }
  if (options.jit) (void)pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE);
  pcre2_set_match_limit(impl->context, options.match_limit);
  pcre2_set_depth_limit(impl->context, options.depth_limit);
  uint32_t captures = 0;
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl->groups = captures + 1;
  impl->utf = options.utf;
  impl->on_limit = options.on_limit;
  impl_ = std::move(impl);
}

bool Pattern::utf() const { return impl_ != nullptr && impl_->utf; }

uint64_t Pattern::limit_hits() const { return impl_ != nullptr ? impl_->limit_hits.load(std::memory_order_relaxed) : 0; }

SearchResult Pattern::search(std::string_view subject, size_t from, Match& match, bool check_utf) const {
  match.pairs_ = 0;
  if (impl_ == nullptr || from > subject.size()) return SearchResult::kNoMatch;
  match.group_count_ = impl_->groups;
  if (match.data_ == nullptr || match.data_->pairs < impl_->groups) {
    auto data = std::make_unique<Match::Data>();
    data->md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    if (data->md == nullptr) return SearchResult::kError;
    data->pairs = pcre2_get_ovector_count(data->md);
    match.data_ = std::move(data);
  }
  uint32_t flags = impl_->utf && !check_utf ? PCRE2_NO_UTF_CHECK : 0u;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : ""),
                       subject.size(), from, flags, match.data_->md, impl_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return SearchResult::kNoMatch;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
    uint64_t n = impl_->limit_hits.fetch_add(1, std::memory_order_relaxed) + 1;
    if (impl_->on_limit != nullptr) impl_->on_limit(n);
    return SearchResult::kLimit;
  }
  if (rc < 0) return SearchResult::kError;
  match.pairs_ = rc == 0 ? match.data_->pairs : static_cast<uint32_t>(rc);
  return SearchResult::kMatch;
}

void expand(std::string_view tmpl, std::string_view subject, const Match& match, const TemplateOptions& options,
            std::string& out) {
  const size_t base = out.size();
  const uint32_t groups = match.group_count();
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < tmpl.size() && out.size() - base < options.max_bytes; ++i) {
    char c = tmpl[i];
    bool group_mark = c == '$' || (c == '\\' && options.backslash == TemplateOptions::Backslash::kGroup);
    if (group_mark && i + 1 < tmpl.size() && is_digit(tmpl[i + 1])) {
      uint32_t n = static_cast<uint32_t>(tmpl[++i] - '0');
      while (options.multi_digit && i + 1 < tmpl.size() && is_digit(tmpl[i + 1])) {
        uint32_t next = n * 10 + static_cast<uint32_t>(tmpl[i + 1] - '0');
        if (next >= groups) break;
        n = next;
        ++i;
      }
      size_t s = 0, e = 0;
      if (match.group(n, s, e) && e > s && e <= subject.size()) out.append(subject.substr(s, e - s));
      continue;
    }
    if (c == '\\' && options.backslash == TemplateOptions::Backslash::kEscape && i + 1 < tmpl.size()) {
      out += tmpl[++i];
      continue;
    }
    out += c;
  }
  if (out.size() - base > options.max_bytes) out.resize(base + options.max_bytes);
}

ReplaceResult replace_all(const Pattern& pattern, std::string_view subject, std::string_view tmpl,
                          const ReplaceOptions& options, std::string& out) {
  out.clear();
  ReplaceResult result;
  Match match;
  size_t at = 0;  // first byte not yet copied
  bool check_utf = true;  // the subject is checked by the first search only
  while (at <= subject.size()) {
    result.stop = pattern.search(subject, at, match, check_utf);
    check_utf = false;
    if (result.stop != SearchResult::kMatch) break;
    size_t s = match.start(), e = match.end();
    if (s < at || e < s) {  // only a lookaround with \K could place a match so
      result.stop = SearchResult::kError;
      break;
    }
    ++result.replaced;
    out.append(subject, at, s - at);
    expand(tmpl, subject, match, options.tmpl, out);
    if (e > s) {
      at = e;
      continue;
    }
    // An empty match: step over one character.
    if (s >= subject.size()) {
      at = s + 1;
      break;
    }
    size_t next = s + 1;
    if (pattern.utf()) {
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.append(subject, s, next - s);
    at = next;
  }
  bool failed = result.stop == SearchResult::kLimit || result.stop == SearchResult::kError;
  if (failed && options.on_failure == ReplaceOptions::OnFailure::kLeaveSubject) {
    result.replaced = 0;
    out.clear();
    return result;
  }
  if (result.replaced > 0 && at < subject.size()) out.append(subject, at, std::string_view::npos);
  return result;
}

}  // namespace vc::rewrite
