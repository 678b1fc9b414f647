#pragma once

// What the three local-network servers answer to one request: the Wi-Fi
// upload form and its post, the interception root for another device, and
// the log and server list behind a random token. Pure: the stores come in
// as functions, the reply goes out as the bytes to write.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lan/request_reader.h"
#include "lan/upload_gate.h"

namespace vindle::lan {

// "HTTP/1.1 <status>", Content-Type, Content-Disposition (when given),
// Content-Length, "Connection: close", "Cache-Control: no-store" (when asked)
// and the body.
std::string httpReply(std::string_view status, std::string_view contentType, std::string_view body,
                      std::string_view attachmentName = {}, bool noStore = false);

// The limits of each server's requests.
ReaderLimits uploadLimits();
ReaderLimits headOnlyLimits();

// Stores an uploaded profile text; false when it could not be stored.
using UploadImporter = std::function<bool(std::string_view text)>;

// The Wi-Fi upload server's answer. Anything but "POST" gets the form; a
// post needs the current code in its "token" part (checked by `gate`, which
// spends it once an upload is stored) and a UTF-8 "file" part.
std::string answerUpload(const RequestReader& request, const std::string& address, UploadGate& gate,
                         const UploadImporter& import);

struct CertificateSource {
  std::function<std::optional<std::string>()> certificateDER;  // none: it cannot be made
  std::function<std::optional<std::string>()> profile;
};
// The certificate server's answer to a request target.
std::string answerCertificate(std::string_view path, const CertificateSource& source);

struct ExportSource {
  std::string token;  // the first path segment every answer needs
  std::function<std::string()> log;
  // The saved servers without their secrets, as a JSON array, and how many.
  std::function<std::pair<std::string, std::size_t>()> servers;
};
// The log export server's answer to a request target: "/<token>/",
// "/<token>/index.html", "/<token>/logs.txt", "/<token>/servers.json";
// anything else is 404.
std::string answerLogExport(std::string_view path, const ExportSource& source);

// A random token for the export addresses: 32 lower-case hex digits.
std::string randomExportToken();

}  // namespace vindle::lan
