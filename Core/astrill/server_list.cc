#include "astrill/server_list.h"

#include <expat.h>

#include "clash/clash_compat.h"
#include "support/hex.h"
#include "support/text.h"

#include <memory>

namespace vindle::astrill {

namespace {

struct ListReader {
  XML_Parser parser = nullptr;
  std::vector<ElementMap> servers;
  std::optional<ElementMap> current;
  std::optional<std::string> element;
  std::string text;
  int cdataDepth = 0;
  bool refused = false;

  void refuse() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

void onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<ListReader*>(data);
  std::string_view n(name);
  if (n == "server") {
    r->current = ElementMap{};
    return;
  }
  if (!r->current) return;
  r->element = ascii::toLower(n);
  r->text.clear();
}

void onEnd(void* data, const XML_Char* name) {
  auto* r = static_cast<ListReader*>(data);
  std::string_view n(name);
  if (n == "server") {
    if (r->current) r->servers.push_back(std::move(*r->current));
    r->current.reset();
    return;
  }
  if (!r->element || *r->element != ascii::toLower(n)) return;
  if (r->current) (*r->current)[*r->element] = std::string(ascii::trim(r->text));
  r->element.reset();
}

void onCharacters(void* data, const XML_Char* s, int len) {
  auto* r = static_cast<ListReader*>(data);
  if (r->element && r->cdataDepth == 0) r->text.append(s, static_cast<size_t>(len));
}

void onCdataStart(void* data) { ++static_cast<ListReader*>(data)->cdataDepth; }
void onCdataEnd(void* data) {
  auto* r = static_cast<ListReader*>(data);
  if (r->cdataDepth > 0) --r->cdataDepth;
}

void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<ListReader*>(data)->refuse();
}

void onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
  static_cast<ListReader*>(data)->refuse();
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::optional<std::vector<ElementMap>> parseServerList(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return std::nullopt;
  ListReader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onCharacters);
  XML_SetCdataSectionHandler(parser.get(), onCdataStart, onCdataEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Whole document in bounded pieces (expat takes an int length).
  constexpr size_t kPiece = 1 << 20;
  size_t offset = 0;
  do {
    size_t n = std::min(kPiece, xml.size() - offset);
    bool last = offset + n == xml.size();
    if (XML_Parse(parser.get(), xml.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      return std::nullopt;
    }
    offset += n;
  } while (offset < xml.size());
  if (reader.refused) return std::nullopt;
  return std::move(reader.servers);
}

std::optional<std::int64_t> parseDecimal(std::string_view text) { return ClashCompat::decimalInteger(text); }

std::optional<std::int64_t> integerValue(std::string_view key, const ElementMap& elements) {
  auto it = elements.find(std::string(key));
  if (it == elements.end()) return std::nullopt;
  return parseDecimal(ascii::trim(it->second, ascii::kBlanks));
}

std::optional<std::string> hexBytes(std::string_view text) {
  return hexDecode(text.substr(0, text.size() & ~size_t{1}));
}

std::string lowerHex(std::string_view bytes) { return hexEncode(bytes); }

std::optional<std::string> unmaskAddress(std::string_view masked, std::int64_t sid, std::uint64_t key) {
  std::uint32_t value = 0;
  int pieces = 0;
  size_t start = 0;
  while (true) {
    size_t dot = masked.find('.', start);
    std::string_view piece = masked.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (++pieces > 4 || piece.empty()) return std::nullopt;
    unsigned number = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
      if (number > 255) return std::nullopt;
    }
    value = (value << 8) | number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces != 4) return std::nullopt;
  auto s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sid));
  std::uint32_t spread = s ^ (s << 8) ^ (s << 16) ^ (s << 24);
  std::uint32_t x = value ^ static_cast<std::uint32_t>(key) ^ spread;
  return std::to_string(x >> 24) + "." + std::to_string((x >> 16) & 255) + "." + std::to_string((x >> 8) & 255) +
         "." + std::to_string(x & 255);
}

std::optional<std::string> unmaskPSK(std::string_view masked, std::int64_t sid, std::uint64_t key) {
  if (masked.size() < 2) return std::nullopt;
  auto bytes = hexBytes(masked);
  if (!bytes) return std::nullopt;
  size_t length = bytes->size();
  while (bytes->size() % 4 != 0) bytes->push_back('\0');
  std::uint32_t mask =
      static_cast<std::uint32_t>(key >> 32) ^ static_cast<std::uint32_t>(static_cast<std::uint64_t>(sid) << 8);
  for (size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = static_cast<char>(static_cast<unsigned char>((*bytes)[i]) ^ ((mask >> (8 * (i % 4))) & 255));
  }
  bytes->resize(length % 2 == 0 ? length : length - 1);
  return lowerHex(*bytes);
}

std::optional<ProvisioningServer> ProvisioningServer::decode(const ElementMap& elements, std::uint64_t key) {
  auto sid = integerValue("sid", elements);
  if (!sid) sid = integerValue("id", elements);
  if (!sid) return std::nullopt;
  auto ipIt = elements.find("ip");
  if (ipIt == elements.end() || ipIt->second.empty()) return std::nullopt;

  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = elements.find(k);
    if (it == elements.end()) return std::nullopt;
    return it->second;
  };

  ProvisioningServer s;
  s.sid = *sid;
  s.id = integerValue("id", elements).value_or(*sid);
  s.name = text("name").value_or("Server " + std::to_string(*sid));
  s.country = text("country");
  s.iso = text("iso");
  s.flags = integerValue("flags", elements);
  s.serverFlags = integerValue("serverflags", elements);
  s.sharedFlags = integerValue("sharedflags", elements);
  s.authData = text("auth_data");
  if (s.authData && s.authData->empty()) s.authData.reset();
  if (auto proto = text("proto")) {
    std::string lowered = ascii::toLower(*proto);
    if (lowered == "wg") {
      s.proto = Proto::wireGuard;
    } else if (lowered == "openweb") {
      s.proto = Proto::openWeb;
    } else {
      s.protoText = *proto;
    }
  }
  s.encodedIP = ipIt->second;
  s.ip = unmaskAddress(s.encodedIP, *sid, key);
  if (auto ports = text("ports")) {
    for (std::string_view port : ascii::splitAtAnyOmittingEmpty(*ports, ", ")) {
      if (auto p = parseDecimal(port)) s.ports.push_back(*p);
    }
  }
  if (auto psk = text("psk")) s.psk = unmaskPSK(*psk, *sid, key);
  s.rsaKeyID = integerValue("rsakeyid", elements);
  s.cipher = integerValue("cipher", elements);
  s.simHost = text("simhost");
  s.programID = text("program_id");
  s.programParams = text("program_params");
  s.version = integerValue("ver", elements);
  return s;
}

}  // namespace vindle::astrill
