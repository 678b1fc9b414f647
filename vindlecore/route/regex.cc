#include "route/regex.h"

#include <cstdio>
#include <new>
#include <string>

#include "common/log.h"
#include "rewrite/pattern.h"

struct vc_regex {
  vc::rewrite::Pattern pattern;
};

namespace {

void warn_limit(uint64_t n) {
  if (n <= 5 || n % 1000 == 0)
    vc_logf(3, "[ROUTER] pattern hit its backtracking limit — treated as no match (%llu times for this pattern)",
            static_cast<unsigned long long>(n));
}

constexpr vc::rewrite::PatternOptions kOptions{
    .utf = false, .caseless = false, .jit = false, .match_limit = 100000, .depth_limit = 2000, .on_limit = warn_limit};

vc_regex_t* compile(const char* pattern, vc::rewrite::PatternOptions options, char* error, size_t error_size) {
  if (pattern == nullptr) return nullptr;
  auto* re = new (std::nothrow) vc_regex;
  if (re == nullptr) {
    if (error != nullptr && error_size > 0) snprintf(error, error_size, "out of memory");
    return nullptr;
  }
  std::string why;
  re->pattern = vc::rewrite::Pattern(pattern, options, &why);
  if (!re->pattern) {
    if (error != nullptr && error_size > 0) snprintf(error, error_size, "%s", why.c_str());
    delete re;
    return nullptr;
  }
  return re;
}

}  // namespace

extern "C" vc_regex_t* vc_regex_compile(const char* pattern, int caseless, char* error, size_t error_size) {
  vc::rewrite::PatternOptions options = kOptions;
  options.caseless = caseless != 0;
  return compile(pattern, options, error, error_size);
}

vc_regex_t* vc::regex_compile_utf(const char* pattern, char* error, size_t error_size) {
  vc::rewrite::PatternOptions options = kOptions;
  options.utf = true;
  options.jit = true;
  return compile(pattern, options, error, error_size);
}

extern "C" int vc_regex_match(const vc_regex_t* re, const char* subject, size_t length, size_t start,
                              int32_t* captures) {
  if (re == nullptr || !re->pattern || subject == nullptr) return -1;
  thread_local vc::rewrite::Match m;  // sized once per thread, not per search
  switch (re->pattern.search(std::string_view(subject, length), start, m)) {
    case vc::rewrite::SearchResult::kMatch:
      break;
    case vc::rewrite::SearchResult::kNoMatch:
    case vc::rewrite::SearchResult::kLimit:
      return 0;
    case vc::rewrite::SearchResult::kError:
      return -1;
  }
  int result = m.pairs() < 10 ? static_cast<int>(m.pairs()) : 10;
  for (uint32_t i = 0; i < 10 && captures != nullptr; ++i) {
    size_t s = 0, e = 0;
    bool set = m.group(i, s, e);
    captures[2 * i] = set ? static_cast<int32_t>(s) : -1;
    captures[2 * i + 1] = set ? static_cast<int32_t>(e) : -1;
  }
  return result;
}

extern "C" void vc_regex_free(vc_regex_t* re) { delete re; }

extern "C" uint64_t vc_regex_limit_hits(const vc_regex_t* re) {
  return re != nullptr ? re->pattern.limit_hits() : 0;
}

const vc::rewrite::Pattern* vc::regex_pattern(const vc_regex_t* re) { return re != nullptr ? &re->pattern : nullptr; }
