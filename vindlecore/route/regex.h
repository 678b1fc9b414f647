// Regular expressions of rules and rewrites: handles over the rewrite
// engine's patterns (bytes, no JIT). Matching runs under match and depth
// limits: a pattern that would backtrack without end counts as no match,
// with a warning sampled per pattern.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
typedef struct vc_regex vc_regex_t;
vc_regex_t* vc_regex_compile(const char* pattern, int caseless, char* error, size_t error_size);
// Number of capture pairs set (1..10), 0 for no match, -1 for bad arguments or a matching error.
int vc_regex_match(const vc_regex_t* re, const char* subject, size_t length, size_t start, int32_t* captures);
void vc_regex_free(vc_regex_t* re);
// How many of the pattern's matches stopped at a limit (0 for null).
uint64_t vc_regex_limit_hits(const vc_regex_t* re);
}

namespace vc {
namespace rewrite {
class Pattern;
}
// The pattern behind a handle, for the rewrite engine's searches and
// replaces (its limit hits are counted and logged like vc_regex_match's);
// null for null.
const rewrite::Pattern* regex_pattern(const vc_regex_t* re);
// As vc_regex_compile, for a pattern over UTF-8 text: "." and classes match
// whole characters, and a subject that is not UTF-8 never matches. JIT
// compiled where PCRE2 can: for the few rules that search whole bodies.
vc_regex_t* regex_compile_utf(const char* pattern, char* error, size_t error_size);
}  // namespace vc
