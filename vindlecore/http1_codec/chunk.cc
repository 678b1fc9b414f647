#include "http1_codec/chunk.h"

#include <algorithm>
#include <string_view>

#include "http1_codec/head.h"
#include "support/hex.h"

namespace vc::http1 {
namespace {

constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailerLine = 8192;

enum class LineByte { kPartial, kWhole, kBad };

// One byte of a CRLF line into `line`: kWhole once its LF came (the CR taken
// off), kBad for an LF without a CR before it or a line longer than `cap`.
LineByte take_line_byte(std::string& line, char c, size_t cap) {
  if (c != '\n') {
    line += c;
    return line.size() > cap ? LineByte::kBad : LineByte::kPartial;
  }
  if (line.empty() || line.back() != '\r') return LineByte::kBad;
  line.pop_back();
  return LineByte::kWhole;
}

// A whole line may still hold a CR that no LF followed, or a NUL: one reader
// would end the line there and another would not.
bool has_stray_byte(std::string_view line) {
  return line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos;
}

// A trailer field line: a token name, a colon, a clean value; no folding.
bool is_trailer_field(std::string_view line) {
  size_t colon = line.find(':');
  return colon != std::string_view::npos && is_token(line.substr(0, colon));
}

}  // namespace

ChunkScanner::Result ChunkScanner::scan(const uint8_t* in, size_t n, size_t& used, std::string* decoded) {
  used = 0;
  auto malformed = [&] {
    state_ = State::kMalformed;
    return Result::kMalformed;
  };
  if (state_ == State::kMalformed) return Result::kMalformed;
  if (state_ == State::kDone) return Result::kDone;
  while (used < n) {
    char c = static_cast<char>(in[used]);
    switch (state_) {
      case State::kSize: {
        ++used;
        LineByte step = take_line_byte(line_, c, kMaxChunkLine);
        if (step == LineByte::kBad) return malformed();
        if (step == LineByte::kPartial) break;
        if (has_stray_byte(line_)) return malformed();
        std::string_view digits(line_);
        digits = digits.substr(0, digits.find(';'));
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 15) return malformed();
        uint64_t size = 0;
        for (char d : digits) {
          int v = vindle::hexDigitValue(d);
          if (v < 0) return malformed();
          size = size * 16 + static_cast<uint64_t>(v);
        }
        if (size > max_chunk_) return malformed();
        line_.clear();
        if (size == 0) {
          state_ = State::kTrailer;
        } else {
          remaining_ = size;
          state_ = State::kData;
        }
        break;
      }
      case State::kData: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, n - used));
        if (decoded) decoded->append(reinterpret_cast<const char*>(in + used), take);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        ++used;
        line_ += c;
        if (line_.size() == 2) {
          if (line_ != "\r\n") return malformed();
          line_.clear();
          state_ = State::kSize;
        }
        break;
      case State::kTrailer: {
        ++used;
        LineByte step = take_line_byte(line_, c, kMaxTrailerLine);
        if (step == LineByte::kBad) return malformed();
        if (step == LineByte::kPartial) break;
        if (line_.empty()) {
          state_ = State::kDone;
          return Result::kDone;
        }
        if (has_stray_byte(line_) || !is_trailer_field(line_)) return malformed();
        line_.clear();
        break;
      }
      case State::kDone:
      case State::kMalformed:
        break;
    }
  }
  return Result::kMore;
}

}  // namespace vc::http1
