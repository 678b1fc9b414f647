#define PCRE2_CODE_UNIT_WIDTH 8
#include "route/regex.h"

#include <pcre2.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "common/log.h"

struct vc_regex {
  pcre2_code* code = nullptr;
  // Matches that stopped at a limit (matching may run on several threads).
  mutable std::atomic<uint64_t> limit_hits{0};
  ~vc_regex() { pcre2_code_free(code); }
};

namespace {
constexpr uint32_t kMatchLimit = 100000;
constexpr uint32_t kDepthLimit = 2000;
}  // namespace

extern "C" vc_regex_t* vc_regex_compile(const char* pattern, int caseless, char* error, size_t error_size) {
  if (pattern == nullptr) return nullptr;
  auto* re = new (std::nothrow) vc_regex;
  if (re == nullptr) {
    if (error != nullptr && error_size > 0) snprintf(error, error_size, "out of memory");
    return nullptr;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                           caseless ? PCRE2_CASELESS : 0u, &code, &offset, nullptr);
  if (re->code == nullptr) {
    if (error != nullptr && error_size > 0) {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(code, msg, sizeof msg);
      snprintf(error, error_size, "%s (at offset %d)", reinterpret_cast<const char*>(msg), static_cast<int>(offset));
    }
    delete re;
    return nullptr;
  }
  return re;
}

extern "C" int vc_regex_match(const vc_regex_t* re, const char* subject, size_t length, size_t start,
                              int32_t* captures) {
  if (re == nullptr || re->code == nullptr || subject == nullptr) return -1;
  if (start > length) return 0;
  pcre2_match_data* md = pcre2_match_data_create(10, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  if (md == nullptr || mc == nullptr) {
    pcre2_match_data_free(md);
    pcre2_match_context_free(mc);
    return -1;
  }
  pcre2_set_match_limit(mc, kMatchLimit);
  pcre2_set_depth_limit(mc, kDepthLimit);
  int rc = pcre2_match(re->code, reinterpret_cast<PCRE2_SPTR>(subject), length, start, 0, md, mc);
  int result = 0;
  if (rc == PCRE2_ERROR_NOMATCH) {
    result = 0;
  } else if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
    uint64_t n = re->limit_hits.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 5 || n % 1000 == 0)
      vc_logf(3, "[ROUTER] pattern hit its backtracking limit — treated as no match (%llu times for this pattern)",
              static_cast<unsigned long long>(n));
    result = 0;
  } else if (rc < 0) {
    result = -1;
  } else {
    result = rc == 0 ? 10 : rc;
    if (captures != nullptr) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      for (int i = 0; i < 10; ++i) {
        bool set = i < result && ov[2 * i] != PCRE2_UNSET;
        captures[2 * i] = set ? static_cast<int32_t>(ov[2 * i]) : -1;
        captures[2 * i + 1] = set ? static_cast<int32_t>(ov[2 * i + 1]) : -1;
      }
    }
  }
  pcre2_match_data_free(md);
  pcre2_match_context_free(mc);
  return result;
}

extern "C" void vc_regex_free(vc_regex_t* re) { delete re; }

extern "C" uint64_t vc_regex_limit_hits(const vc_regex_t* re) {
  return re != nullptr ? re->limit_hits.load(std::memory_order_relaxed) : 0;
}
