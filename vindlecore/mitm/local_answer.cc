#include "mitm/local_answer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/log.h"
#include "common/unique_fd.h"
#include "mitm/http_message.h"
#include "route/router.h"

namespace vc::mitm {
namespace {

constexpr uint8_t kTinyGif[43] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
constexpr uint8_t kTinyMp4[24] = {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x6d, 0x70, 0x34, 0x32,
                                  0x00, 0x00, 0x00, 0x00, 0x6d, 0x70, 0x34, 0x32, 0x69, 0x73, 0x6f, 0x6d};

const char* reason_for(int status) {
  switch (status) {
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "OK";
  }
}

std::string fixed_reply(int status, const char* reason, const char* type, std::string_view body) {
  char head[256];
  if (type == nullptr)
    snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nProxy-Connection: close\r\nConnection: close\r\n\r\n",
             status, reason, static_cast<int>(body.size()));
  else
    snprintf(head, sizeof head,
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nProxy-Connection: close\r\nConnection: close\r\n\r\n",
             status, reason, type, static_cast<int>(body.size()));
  return std::string(head) + std::string(body);
}

// Opens `name` for reading inside folder/MapLocal; -1 when it lies outside,
// climbs through a symbolic link or is missing.
UniqueFd open_beneath(const std::string& folder, const std::string& name) {
  UniqueFd dir(::open((folder + "/MapLocal").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return UniqueFd();
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(static_cast<int>(syscall(SYS_openat2, dir.get(), name.c_str(), &how, sizeof how)));
}

}  // namespace

const char* content_type_for(std::string_view file) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{"json", "application/json"}, {"js", "application/javascript"}, {"html", "text/html"},
                {"htm", "text/html"}, {"css", "text/css"}, {"txt", "text/plain"}, {"xml", "application/xml"},
                {"csv", "text/csv"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
                {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
                {"mp4", "video/mp4"}, {"mp3", "audio/mpeg"}, {"pdf", "application/pdf"},
                {"wasm", "application/wasm"}, {"woff2", "font/woff2"}};
  size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = file.substr(dot + 1);
    for (const auto& t : kTypes)
      if (ext.size() == strlen(t.ext) && strncasecmp(ext.data(), t.ext, ext.size()) == 0) return t.type;
  }
  return "application/octet-stream";
}

std::string redirect_response(int status, std::string_view location) {
  const char* reason = status == 307 ? "Temporary Redirect" : "Found";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/html\r\nLocation: " +
         std::string(location) + "\r\nContent-Length: 1\r\nProxy-Connection: close\r\nConnection: close\r\n\r\n ";
}

std::optional<std::string> map_local_response(const Rules& rules, std::string_view url, const std::string& folder,
                                              size_t capacity) {
  if (capacity < 128 || rules.map_local.empty()) return std::nullopt;
  const MapLocalRule* rule = nullptr;
  for (const MapLocalRule& r : rules.map_local) {
    Match m;
    if (search(r.pattern.get(), url, 0, m)) {
      rule = &r;
      break;
    }
  }
  if (rule == nullptr) return std::nullopt;
  if (rule->file.find("..") != std::string::npos || rule->file.front() == '/' || folder.empty()) {
    vc_logf(3, "[MAP-LOCAL] reject unsafe file %s", rule->file.c_str());
    return std::nullopt;
  }
  std::string shown = folder + "/MapLocal/" + rule->file;
  UniqueFd fd = open_beneath(folder, rule->file);
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    vc_logf(3, "[MAP-LOCAL] file not found: %s", shown.c_str());
    return std::nullopt;
  }
  const char* type = rule->content_type.empty() ? content_type_for(rule->file) : rule->content_type.c_str();
  char head[512];
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %ld\r\nProxy-Connection: close\r\nConnection: "
                   "close\r\n\r\n",
                   rule->status, reason_for(rule->status), type, static_cast<long>(st.st_size));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof head ||
      static_cast<uint64_t>(n) + static_cast<uint64_t>(st.st_size) > capacity) {
    vc_logf(3, "[MAP-LOCAL] file too large for buffer: %s (%ld)", shown.c_str(), static_cast<long>(st.st_size));
    return std::nullopt;
  }
  std::string out(head, static_cast<size_t>(n));
  size_t want = static_cast<size_t>(st.st_size);
  out.resize(static_cast<size_t>(n) + want);
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::read(fd.get(), out.data() + n + got, want - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < want) {
    vc_logf(3, "[MAP-LOCAL] file not found: %s", shown.c_str());
    return std::nullopt;
  }
  vc_logf(2, "[MAP-LOCAL] %.*s -> %s (%ld bytes, %s)", static_cast<int>(url.size()), url.data(), rule->file.c_str(),
          static_cast<long>(st.st_size), type);
  return out;
}

LocalAnswer local_answer(const Rules& rules, std::string_view url, std::string_view user_agent,
                         const std::string& folder) {
  LocalAnswer answer;
  int u = static_cast<int>(url.size());
  if (auto mapped = map_local_response(rules, url, folder)) {
    vc_logf(2, "[MAP-LOCAL] %.*s", u, url.data());
    answer.answered = true;
    answer.response = std::move(*mapped);
    return answer;
  }
  if (rules.http_rules.any()) {
    std::string url_text(url), ua_text(user_agent);
    const char* policy = rules.http_rules.match(url_text.c_str(), ua_text.c_str());
    if (policy != nullptr && strcmp(policy, "reject") == 0) {
      vc_logf(2, "[RULE] reject %s%s%s", url_text.c_str(), ua_text.empty() ? "" : " ua=", ua_text.c_str());
      answer.answered = true;
      answer.response = fixed_reply(403, "Forbidden", "text/plain", "rejected");
      return answer;
    }
  }
  std::string expanded;
  const UrlRewriteRule* rule = rules.url_rewrite_match(url, expanded);
  if (rule == nullptr) return answer;
  switch (rule->kind) {
    case kRewrite302:
    case kRewrite307: {
      int status = rule->kind == kRewrite302 ? 302 : 307;
      if (!http::is_clean_value(expanded)) return answer;  // never a header split
      answer.answered = true;
      answer.response = redirect_response(status, expanded);
      vc_logf(2, "[REWRITE] %d %.*s -> %s", status, u, url.data(), expanded.c_str());
      return answer;
    }
    case kRejectDrop:
      answer.answered = true;
      vc_logf(2, "[REWRITE] reject-drop %.*s", u, url.data());
      return answer;
    case kReject404:
      answer.response = fixed_reply(404, "Not Found", nullptr, "");
      break;
    case kReject200:
      answer.response = fixed_reply(200, "OK", nullptr, "");
      break;
    case kRejectDict:
      answer.response = fixed_reply(200, "OK", "application/json", "{}");
      break;
    case kRejectArray:
      answer.response = fixed_reply(200, "OK", "application/json", "[]");
      break;
    case kRejectGif:
      answer.response = fixed_reply(200, "OK", "image/gif",
                                    std::string_view(reinterpret_cast<const char*>(kTinyGif), sizeof kTinyGif));
      break;
    case kRejectVideo:
      answer.response = fixed_reply(200, "OK", "video/mp4",
                                    std::string_view(reinterpret_cast<const char*>(kTinyMp4), sizeof kTinyMp4));
      break;
    default:
      return answer;
  }
  answer.answered = true;
  vc_logf(2, "[REWRITE] reject(%d) %.*s", rule->kind == kReject404 ? 404 : 200, u, url.data());
  return answer;
}

std::optional<std::string> rewritten_target(const Rules& rules, std::string_view url) {
  std::string expanded;
  const UrlRewriteRule* rule = rules.url_rewrite_match(url, expanded);
  if (rule == nullptr || rule->kind != kRewriteHeader || expanded.empty()) return std::nullopt;
  if (expanded.compare(0, 4, "http") == 0) {
    size_t scheme = expanded.find("://");
    size_t slash = scheme == std::string::npos ? std::string::npos : expanded.find('/', scheme + 3);
    expanded = slash == std::string::npos ? "/" : expanded.substr(slash);
  }
  if (expanded.size() > 1023) expanded.resize(1023);
  for (char c : expanded)
    if (c == ' ' || c == '\r' || c == '\n' || c == '\0') return std::nullopt;  // would split the request line
  return expanded;
}

}  // namespace vc::mitm
