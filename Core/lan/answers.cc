#include "lan/answers.h"

#include "lan/pages.h"
#include "lan/random_bytes.h"
#include "support/hex.h"
#include "support/multipart.h"
#include "support/url.h"

namespace vindle::lan {
namespace {

constexpr std::string_view kPlainUTF8 = "text/plain; charset=utf-8";
constexpr std::string_view kHTMLUTF8 = "text/html; charset=utf-8";

std::string notFound() { return httpReply("404 Not Found", "text/plain", "Not found", {}, true); }

}  // namespace

std::string httpReply(std::string_view status, std::string_view contentType, std::string_view body,
                      std::string_view attachmentName, bool noStore) {
  std::string out;
  out.reserve(body.size() + 256);
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Content-Type: ").append(contentType).append("\r\n");
  if (!attachmentName.empty()) {
    out.append("Content-Disposition: attachment; filename=\"").append(attachmentName).append("\"\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n");
  if (noStore) out.append("Cache-Control: no-store\r\n");
  out.append("\r\n").append(body);
  return out;
}

ReaderLimits uploadLimits() { return ReaderLimits{16 * 1024, 4 * 1024 * 1024, false}; }
ReaderLimits headOnlyLimits() { return ReaderLimits{8 * 1024, 8 * 1024, true}; }

std::string answerUpload(const RequestReader& request, const std::string& address, UploadGate& gate,
                         const UploadImporter& import) {
  switch (request.state()) {
    case ReadState::tooLarge:
      return httpReply("413 Payload Too Large", kPlainUTF8, "Upload too large");
    case ReadState::headTooLarge:
      return httpReply("431 Request Header Fields Too Large", kPlainUTF8, "Request header too large");
    case ReadState::more:
    case ReadState::complete:
      break;
  }
  std::string_view head = request.head();
  if (head.substr(0, 4) != "POST") return httpReply("200 OK", kHTMLUTF8, uploadFormPage());

  auto parts = parseMultipart(request.body(), formBoundary(head));
  auto token = parts.find("token");
  switch (gate.check(address, token == parts.end() ? std::string_view() : std::string_view(token->second))) {
    case UploadGate::Verdict::throttled:
      return httpReply("429 Too Many Requests", kPlainUTF8, "Too many wrong codes; try again in a minute");
    case UploadGate::Verdict::wrong:
      return httpReply("403 Forbidden", kPlainUTF8, "Invalid code");
    case UploadGate::Verdict::accepted:
      break;
  }
  auto file = parts.find("file");
  if (file == parts.end() || file->second.empty() || !isValidUTF8(file->second)) {
    return httpReply("400 Bad Request", kPlainUTF8, "Upload failed: file part missing");
  }
  if (!import(file->second)) {
    return httpReply("500 Internal Server Error", kPlainUTF8, "Upload failed: the configuration was not stored");
  }
  gate.spend();
  return httpReply("200 OK", kHTMLUTF8, uploadSuccessPage());
}

std::string answerCertificate(std::string_view path, const CertificateSource& source) {
  if (path == "/" || path == "/index.html") return httpReply("200 OK", kHTMLUTF8, certificateIndexPage(), {}, true);
  const bool profile = path == "/ca.mobileconfig";
  if (!profile && path != "/ca.cer") return notFound();
  std::optional<std::string> body = profile ? source.profile() : source.certificateDER();
  if (!body) {
    return httpReply("500 Internal Server Error", "text/plain", "Failed to generate certificate", {}, true);
  }
  return profile ? httpReply("200 OK", "application/x-apple-aspen-config", *body,
                             "VindleProxy-Root-CA.mobileconfig", true)
                 : httpReply("200 OK", "application/x-x509-ca-cert", *body, "VindleProxy-Root-CA.cer", true);
}

std::string answerLogExport(std::string_view path, const ExportSource& source) {
  // "/" + token + "/" + what, the token compared without an early exit.
  if (source.token.empty() || path.size() < source.token.size() + 2 || path[0] != '/') return notFound();
  bool tokenMatches = constantTimeEqual(path.substr(1, source.token.size()), source.token);
  if (!tokenMatches || path[source.token.size() + 1] != '/') return notFound();
  std::string_view what = path.substr(source.token.size() + 2);
  if (what.empty() || what == "index.html") {
    std::string log = source.log();
    auto servers = source.servers();
    return httpReply("200 OK", kHTMLUTF8, exportPage(log.size(), servers.second), {}, true);
  }
  if (what == "logs.txt") return httpReply("200 OK", kPlainUTF8, source.log(), "VindleProxy-Logs.txt", true);
  if (what == "servers.json") {
    return httpReply("200 OK", "application/json; charset=utf-8", source.servers().first, "VindleProxy-Servers.json",
                     true);
  }
  return notFound();
}

std::string randomExportToken() {
  unsigned char bytes[16];
  fillRandom(bytes, sizeof bytes);
  return hexEncode(bytes, sizeof bytes);
}

}  // namespace vindle::lan
