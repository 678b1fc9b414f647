#include "lan/request_reader.h"

#include <algorithm>
#include "http1_codec/head.h"
#include "support/text.h"

namespace vindle::lan {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

RequestReader::RequestReader(ReaderLimits limits) : limits_(limits) {
  limits_.maxHead = std::max<std::size_t>(limits_.maxHead, 4);
  limits_.maxTotal = std::max(limits_.maxTotal, limits_.maxHead);
}

std::size_t RequestReader::want() const {
  if (state_ != ReadState::more) return 0;
  std::size_t cap = (target_ ? *target_ : (headEnd_ ? limits_.maxTotal : limits_.maxHead) + 1) - buffer_.size();
  return std::clamp<std::size_t>(cap, 1, kReadChunk);
}

ReadState RequestReader::feed(std::string_view bytes) {
  if (state_ != ReadState::more) return state_;
  bytes = bytes.substr(0, want());
  std::size_t from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  buffer_.append(bytes);
  if (!headEnd_) {
    std::size_t at = buffer_.find(kBlankLine, from);
    if (at != std::string::npos) headEnd_ = at;
  }
  settle();
  return state_;
}

ReadState RequestReader::finish() {
  if (state_ == ReadState::more) state_ = ReadState::complete;
  return state_;
}

void RequestReader::settle() {
  if (!headEnd_) {
    if (buffer_.size() > limits_.maxHead - (limits_.headOnly ? 1 : 0)) {
      state_ = limits_.headOnly ? ReadState::complete : ReadState::headTooLarge;
    }
    return;
  }
  if (limits_.headOnly) {
    state_ = ReadState::complete;
    return;
  }
  std::size_t headSize = *headEnd_ + kBlankLine.size();
  if (headSize > limits_.maxHead) {
    state_ = ReadState::headTooLarge;
    return;
  }
  if (!target_) {
    auto length = contentLength(head());
    if (!length) {
      // Without a declared length the head alone is the request.
      target_ = buffer_.size();
    } else if (*length > limits_.maxTotal - headSize) {
      state_ = ReadState::tooLarge;
      return;
    } else {
      target_ = headSize + static_cast<std::size_t>(*length);
    }
  }
  if (buffer_.size() > limits_.maxTotal) {
    state_ = ReadState::tooLarge;
  } else if (buffer_.size() >= *target_) {
    state_ = ReadState::complete;
  }
}

std::string_view RequestReader::head() const {
  std::string_view all = buffer_;
  return headEnd_ ? all.substr(0, *headEnd_) : all;
}

std::string_view RequestReader::body() const {
  if (!headEnd_) return {};
  std::size_t start = *headEnd_ + kBlankLine.size();
  std::size_t end = target_ && !limits_.headOnly ? std::min(*target_, buffer_.size()) : buffer_.size();
  return std::string_view(buffer_).substr(start, end > start ? end - start : 0);
}

std::optional<std::uint64_t> contentLength(std::string_view head) {
  std::string whole(head);
  whole += "\r\n\r\n";
  const vc::http1::Head read = vc::http1::read_head(whole, whole.size() + 1);
  if (read.status != vc::http1::HeadStatus::kOk) return std::nullopt;
  const vc::http1::FramingFields framing = vc::http1::framing_fields(read.fields);
  if (!framing.length_is_number) return std::nullopt;
  return framing.length;
}

std::string formBoundary(std::string_view head) {
  constexpr std::string_view kKey = "boundary=";
  std::size_t at = head.find(kKey);
  if (at == std::string_view::npos) return {};
  std::string_view rest = head.substr(at + kKey.size());
  rest = rest.substr(0, rest.find_first_of("\r\n;"));
  return std::string(ascii::trim(rest, "\" "));
}

std::string requestPath(std::string_view data) {
  std::string_view line;
  while (!data.empty()) {
    std::size_t end = data.find("\r\n");
    line = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 2);
    if (!line.empty()) break;
  }
  std::size_t word = 0;
  while (!line.empty()) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    std::size_t end = line.find(' ');
    if (++word == 2) return std::string(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return "/";
}

std::string_view trimmed(std::string_view text) {
  return ascii::trim(text, " \t\r\n");
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  std::size_t longer = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < longer; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

}  // namespace vindle::lan
