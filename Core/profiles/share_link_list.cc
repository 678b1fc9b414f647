#include "profiles/share_link_list.h"

#include "clash/clash_emitter.h"
#include "links/uri_parser.h"
#include "links/uri_parser_error.h"
#include "support/text.h"

namespace vindle::profiles {

UniqueNames::UniqueNames(std::size_t expected) { taken_.reserve(expected); }

std::string UniqueNames::take(std::string name) {
  if (taken_.insert(name).second) return name;
  int& n = next_.try_emplace(name, 2).first->second;
  std::string unique;
  do {
    unique = name + " (" + std::to_string(n++) + ")";
  } while (!taken_.insert(unique).second);
  return unique;
}

ShareLinkList ShareLinkList::read(std::string text, std::vector<ConfigDiagnostic>* findings) {
  ShareLinkList list;
  list.text_ = std::move(text);
  auto lines = unicode::splitLines(list.text_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = ascii::trim(lines[i]);
    if (line.empty()) continue;
    try {
      ProxyServer server = URIParser::parse(line);
      list.servers_.emplace_back(static_cast<std::size_t>(line.data() - list.text_.data()), line.size());
      if (ClashConfigEmitter::clashTypeName(server.type)) ++list.clashCount_;
    } catch (const std::exception& e) {
      // A line this build cannot read: the others still count.
      if (findings) findings->push_back(refusedLineFinding(e, "lines[" + std::to_string(i) + "]"));
    }
  }
  list.count_ = list.servers_.size();
  return list;
}

ShareLinkList::Reader::Reader(const ShareLinkList& list, bool keepNames)
    : list_(list), keepNames_(keepNames), names_(keepNames ? 0 : list.count_) {}

std::optional<ProxyServer> ShareLinkList::Reader::next() {
  while (at_ < list_.servers_.size()) {
    auto [offset, length] = list_.servers_[at_++];
    try {
      ProxyServer server = URIParser::parse(std::string_view(list_.text_).substr(offset, length));
      if (!keepNames_) server.name = names_.take(std::move(server.name));
      return server;
    } catch (const std::exception&) {
      // It read when the list was read: a parse that depends on nothing else.
    }
  }
  return std::nullopt;
}

std::vector<ProxyServer> ShareLinkList::servers() const {
  std::vector<ProxyServer> out;
  out.reserve(count_);
  Reader reader(*this, /*keepNames=*/true);
  while (auto server = reader.next()) out.push_back(std::move(*server));
  return out;
}

}  // namespace vindle::profiles
