#include "lan/pages.h"

namespace vindle::lan {
namespace {

// The shared look of the certificate and export pages: one centred card,
// light or dark as the visiting browser prefers.
constexpr std::string_view kCardStyle =
    ":root{color-scheme:light dark}"
    "*{box-sizing:border-box}"
    "body{font-family:system-ui,-apple-system,sans-serif;margin:0;padding:24px;background:#000;color:#fff;"
    "-webkit-text-size-adjust:100%}"
    ".card{max-width:520px;margin:0 auto}"
    "h1{font-size:24px;font-weight:700;margin:8px 0 4px}"
    ".sub{color:#9b9b9f;margin-bottom:24px}"
    ".btn{display:block;text-align:center;text-decoration:none;background:#0a84ff;color:#fff;font-weight:600;"
    "font-size:17px;padding:15px 18px;border-radius:14px;margin:14px 0}"
    ".btn.secondary{background:#1c1c1e;color:#0a84ff}"
    "ol{padding-left:22px;line-height:1.55;list-style:none}"
    "li{margin-bottom:10px}"
    ".step-num{color:#0a84ff;font-weight:700}"
    "code{background:#1c1c1e;padding:1px 4px;border-radius:4px;font-size:14px}"
    ".note,.meta{font-size:13px;color:#9b9b9f;margin-top:24px;line-height:1.5}";

std::string cardPage(std::string_view title, std::string_view viewport, std::string_view body) {
  std::string page;
  page.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
  page.append("<meta name=\"viewport\" content=\"").append(viewport).append("\">\n");
  page.append("<title>").append(title).append("</title>\n");
  page.append("<style>").append(kCardStyle).append("</style>\n</head>\n<body>\n<div class=\"card\">\n");
  page.append(body);
  page.append("</div>\n</body>\n</html>\n");
  return page;
}

}  // namespace

const std::string& uploadFormPage() {
  static const std::string page =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head><meta charset=\"utf-8\"><title>Vindle Proxy Wi-Fi Upload</title></head>\n"
      "<body>\n"
      "    <h1>Upload Configuration File</h1>\n"
      "    <p>Enter the code shown in the app on your device.</p>\n"
      "    <form action=\"/upload\" method=\"post\" enctype=\"multipart/form-data\">\n"
      "        <input type=\"text\" name=\"token\" placeholder=\"Code from the app\" autocomplete=\"off\">\n"
      "        <input type=\"file\" name=\"file\" accept=\".conf\">\n"
      "        <input type=\"submit\" value=\"Upload\">\n"
      "    </form>\n"
      "</body>\n"
      "</html>";
  return page;
}

const std::string& uploadSuccessPage() {
  static const std::string page =
      "<html><body><h1>Upload Successful!</h1><p>Configuration imported as 'WiFi Uploaded'.</p>"
      "<p><a href='/'>Back</a></p></body></html>";
  return page;
}

const std::string& certificateIndexPage() {
  static const std::string page = cardPage(
      "Install Vindle Proxy Root CA", "width=device-width, initial-scale=1, maximum-scale=1",
      "<h1>Vindle Proxy Root CA</h1>\n"
      "<p class=\"sub\">Install &amp; trust this certificate to decrypt HTTPS traffic.</p>\n"
      "<a class=\"btn\" href=\"/ca.cer\">Download Certificate (.cer)</a>\n"
      "<a class=\"btn secondary\" href=\"/ca.mobileconfig\">Download Profile</a>\n"
      "<ol>\n"
      "<li><span class=\"step-num\">1.</span> Tap <strong>Download Certificate (.cer)</strong> above and keep "
      "the file <strong>VindleProxy-Root-CA.cer</strong>.</li>\n"
      "<li><span class=\"step-num\">2.</span> In Firefox open <strong>Settings → Privacy &amp; Security → View "
      "Certificates → Authorities</strong>, choose <strong>Import</strong>, pick the file and tick "
      "<strong>Trust this CA to identify websites</strong>.</li>\n"
      "<li><span class=\"step-num\">3.</span> For every program of a Debian or Ubuntu computer, convert and add "
      "it: <code>sudo openssl x509 -inform DER -in VindleProxy-Root-CA.cer -out "
      "/usr/local/share/ca-certificates/vindleproxy-root.crt</code>, then run "
      "<code>sudo update-ca-certificates</code>.</li>\n"
      "<li><span class=\"step-num\">4.</span> Chromium and Chrome read their own store on Linux: "
      "<strong>Settings → Privacy and security → Security → Manage certificates → Authorities → "
      "Import</strong>, and trust it for websites.</li>\n"
      "</ol>\n"
      "<p class=\"note\">Trust this certificate only on devices you own: whoever holds its key can read their HTTPS "
      "traffic. This page hands out the certificate alone, never its key. Remove the certificate again when you no "
      "longer inspect traffic.</p>\n");
  return page;
}

std::string exportPage(std::size_t logBytes, std::size_t serverCount) {
  std::string body;
  body.append("<h1>Vindle Proxy Export</h1>\n");
  body.append("<p class=\"sub\">Download diagnostics and configuration from this computer.</p>\n");
  body.append("<a class=\"btn\" href=\"logs.txt\" download>Download Logs (")
      .append(std::to_string(logBytes))
      .append(" bytes)</a>\n");
  body.append("<a class=\"btn secondary\" href=\"servers.json\" download>Download Servers (")
      .append(std::to_string(serverCount))
      .append(")</a>\n");
  body.append(
      "<p class=\"meta\">The server list carries no passwords, keys or tokens: those stay on the computer. The log "
      "and the list leave it once downloaded, so hand them only to someone you trust.</p>\n");
  body.append(
      "<p class=\"meta\">This page is served locally by Vindle Proxy. Close the export screen on the computer when "
      "you're done; it stops by itself after 10 minutes without a visit.</p>\n");
  return cardPage("Vindle Proxy Export", "width=device-width, initial-scale=1", body);
}

}  // namespace vindle::lan
