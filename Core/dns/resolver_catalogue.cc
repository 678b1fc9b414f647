#include "dns/resolver_catalogue.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include "dns/dns_stamp.h"
#include "dns/dns_text.h"
#include "storage/settings_store.h"
#include "support/files.h"
#include "support/system_log.h"
#include "support/text.h"

#ifndef VINDLE_SHARED_DATA_DIR
#define VINDLE_SHARED_DATA_DIR "/usr/share/vindleproxy"
#endif

namespace vindle::dns {

namespace {

const std::map<std::string, std::string>& wordTable() {
  static const std::map<std::string, std::string> words{
      {"ipv4", "IPv4"}, {"ipv6", "IPv6"}, {"ip4", "IPv4"}, {"ip6", "IPv6"}, {"dnscrypt", "DNSCrypt"},
      {"doh", "DoH"}, {"dot", "DoT"}, {"doq", "DoQ"}, {"adguard", "AdGuard"}, {"adguard-dns", "AdGuard DNS"},
      {"cloudflare", "Cloudflare"}, {"nextdns", "NextDNS"}, {"opendns", "OpenDNS"}, {"quad9", "Quad9"},
      {"cleanbrowsing", "CleanBrowsing"}, {"controld", "ControlD"}, {"libredns", "LibreDNS"},
      {"mullvad", "Mullvad"}, {"dnswarden", "DNSWarden"}, {"dnsforfamily", "DNS For Family"},
      {"dnspod", "DNSPod"}, {"alidns", "AliDNS"}, {"yandex", "Yandex"}, {"comss", "Comss"}, {"ffmuc", "FFMUC"},
      {"njalla", "Njalla"}, {"restena", "Restena"}, {"switch", "SWITCH"}, {"uncensoreddns", "UncensoredDNS"},
      {"openbld", "OpenBLD"}, {"ahadns", "AhaDNS"}, {"blahdns", "BlahDNS"}, {"digitalsize", "DigitalSize"},
      {"dnslify", "DNSlify"}, {"he", "Hurricane Electric"}, {"id", "ID"}, {"iij", "IIJ"}, {"jp", "JP"},
      {"sth", "Stockholm"}, {"nyc", "New York"}, {"la", "Los Angeles"}, {"sfo", "San Francisco"},
      {"ams", "Amsterdam"},
  };
  return words;
}

const std::set<std::string>& acronyms() {
  static const std::set<std::string> set{"dns", "tls", "https", "edns", "ecs", "pri", "sec", "uk", "us", "eu",
                                         "au",  "nz",  "jp",    "de",   "fr",  "nl",  "ch",  "se", "no", "fi",
                                         "dk",  "it",  "es",    "pl",   "ca",  "sg",  "hk",  "kr", "cn", "in",
                                         "br",  "za",  "ru",    "ua",   "at",  "be",  "cz",  "ie", "pt", "ro",
                                         "tr",  "il",  "ae",    "mx",   "ar",  "cl"};
  return set;
}

struct Memo {
  std::mutex lock;
  std::optional<std::string> key;
  std::vector<DNSResolverEndpoint> items;
};

Memo& memo() {
  static auto* m = new Memo();
  return *m;
}

constexpr const char* kNoFileKey = "\x01no-stored-file";

std::string memoKey(storage::AppGroupStore& store) {
  auto file = DNSResolverCatalog::storedFileURL(store);
  if (!file) return kNoFileKey;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return kNoFileKey;
  double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return file->string() + "|" + std::to_string(mtime) + "|" + std::to_string(st.st_size);
}

std::vector<DNSResolverEndpoint> parseFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto bytes = readFileNoFollow(path, ec);
  if (!bytes || bytes->size() > kCatalogueMaxBytes) return {};
  return DNSResolverCatalog::parse(unicode::repairedUTF8(*bytes));
}

void logInfo(const std::string& line) {
  systemLog("com.tassowe.vindleproxy.core", "DNSResolverCatalog", SystemLogLevel::info, line);
}

}  // namespace

std::string resolverDisplayName(const std::string& providerName) {
  if (providerName.empty()) return "";
  const auto& words = wordTable();
  if (auto it = words.find(ascii::toLower(providerName)); it != words.end()) return it->second;
  std::string out;
  for (std::string_view word : ascii::splitOmittingEmpty(providerName, '-')) {
    std::string piece = ascii::toLower(word);
    std::string shown;
    if (auto it = words.find(piece); it != words.end()) shown = it->second;
    else if (acronyms().count(piece)) shown = ascii::toUpper(piece);
    else shown = ascii::toUpper(piece.substr(0, 1)) + piece.substr(1);
    out += (out.empty() ? "" : " ") + shown;
  }
  return out;
}

bool resolverHasServer(const DNSResolverEndpoint& endpoint) {
  return DNSStamp::serverString(endpoint.providerUrl).has_value();
}

const DNSResolverEndpoint& DNSResolverCatalog::builtIn() {
  static const DNSResolverEndpoint entry{"cloudflare", "Global anycast DoH/DoT resolver.", "https://1.1.1.1/dns-query"};
  return entry;
}

std::filesystem::path DNSResolverCatalog::defaultResourceFile() {
  return std::filesystem::path(VINDLE_SHARED_DATA_DIR) / "providers.txt";
}

std::optional<std::filesystem::path> DNSResolverCatalog::storedFileURL(storage::AppGroupStore& store) {
  auto dir = store.storeDirectory();
  if (!dir) return std::nullopt;
  return *dir / "DNSResolvers" / "public-resolvers.md";
}

std::vector<DNSResolverEndpoint> DNSResolverCatalog::parse(std::string_view input) {
  std::string t;
  t.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    t += input[i];
  }
  std::vector<std::string> sections;
  std::size_t start = 0;
  for (;;) {
    std::size_t cut = t.find("\n## ", start);
    if (cut == std::string::npos) {
      sections.push_back(t.substr(start));
      break;
    }
    sections.push_back(t.substr(start, cut - start));
    start = cut + 1;
  }
  std::vector<DNSResolverEndpoint> out;
  std::set<std::string> seen;
  for (const auto& section : sections) {
    std::vector<std::string_view> lines = ascii::split(section, '\n');
    std::string header(lines.front());
    for (std::size_t at; (at = header.find("## ")) != std::string::npos;) header.erase(at, 3);
    std::string name = text::trimmed(header);
    if (name.empty() || name[0] == '#') continue;
    std::optional<std::string> stampText;
    std::string description;
    bool firstDescription = true;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string trimmedLine = text::trimmed(lines[i]);
      if (trimmedLine.starts_with("sdns://")) {
        if (!stampText && DNSStamp::decode(trimmedLine)) stampText = trimmedLine;
        continue;
      }
      if (!firstDescription) description += " ";
      description += lines[i];
      firstDescription = false;
    }
    if (!stampText) continue;
    description = text::trimmed(description);
    std::string cleaned;
    for (char c : description)
      if (c != '"' && c != '\n' && c != '\t' && c != '\r') cleaned += c;
    if (!seen.insert(name).second) continue;
    out.push_back(DNSResolverEndpoint{name, cleaned, *stampText});
  }
  return out;
}

std::vector<DNSResolverEndpoint> DNSResolverCatalog::endpoints(storage::AppGroupStore& store,
                                                               const std::filesystem::path& resourceFile) {
  std::string key = memoKey(store);
  Memo& m = memo();
  {
    std::lock_guard g(m.lock);
    if (m.key == key) return m.items;
  }
  std::vector<DNSResolverEndpoint> list;
  if (auto file = storedFileURL(store)) list = parseFile(*file);
  if (list.empty()) list = parseFile(resourceFile);
  if (list.empty()) list = {builtIn()};
  std::lock_guard g(m.lock);
  m.key = key;
  m.items = list;
  return list;
}

DNSResolverCatalog::Fetch DNSResolverCatalog::httpFetch(std::optional<std::filesystem::path> caFile) {
  net::HttpNetworkingOptions options;
  options.caFile = std::move(caFile);
  auto networking = std::make_shared<net::HttpSubscriptionNetworking>(std::move(options));
  return [networking](const net::FetchRequest& request) { return networking->data(request); };
}

CatalogueRefresh DNSResolverCatalog::refresh(storage::AppGroupStore& store, const std::string& url, const Fetch& fetch) {
  CatalogueRefresh out;
  net::FetchResult result = fetch({.url = url,
                                   .headers = {{"Cache-Control", "no-cache"}, {"Accept-Encoding", "gzip, deflate"}},
                                   .timeout = std::chrono::seconds(30),
                                   .maxBodyBytes = kCatalogueMaxBytes});
  if (result.error) {
    out.error = CatalogueRefreshError{CatalogueRefreshError::Kind::transport, result.error->stored()};
    return out;
  }
  if (result.response->status != 200 || result.response->body.empty() ||
      result.response->body.size() > kCatalogueMaxBytes) {
    out.error = CatalogueRefreshError{CatalogueRefreshError::Kind::downloadFailed, {}};
    return out;
  }
  auto list = parse(unicode::repairedUTF8(result.response->body));
  if (list.size() < kCatalogueMinEntries) {
    out.error = CatalogueRefreshError{CatalogueRefreshError::Kind::incomplete, {}};
    return out;
  }
  if (auto file = storedFileURL(store)) {
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    if (!ec) (void)writeFileAtomically(*file, result.response->body, AtomicWriteOptions{.mode = 0644, .sync = true});
  }
  logInfo("DNS resolver catalog refreshed: " + std::to_string(list.size()) + " resolvers");
  out.endpoints = std::move(list);
  return out;
}

}  // namespace vindle::dns
