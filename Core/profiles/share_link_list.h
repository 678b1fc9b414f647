#pragma once

// A list of share links kept as its text. Its servers are read from the text
// again each time they are wanted, one at a time, so that a list of hundreds
// of thousands of links never exists as records all at once: an import holds
// the text and what it writes, not every parsed server besides.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clash/config_diagnostic.h"
#include "model/proxy_server.h"

namespace vindle::profiles {

// Names that stay apart in the order they are asked for: a name already
// given comes back as "<name> (2)", "<name> (3)", ... (the first of those not
// given yet). Each name remembers the number it tries next, so the time is
// linear in the names however many share one.
class UniqueNames {
 public:
  explicit UniqueNames(std::size_t expected = 0);
  std::string take(std::string name);

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> next_;
};

class ShareLinkList {
 public:
  ShareLinkList() = default;
  // The lines of `text` (split at every line break, each piece trimmed); a
  // line that does not read as a server gets a finding "lines[<index>]" in
  // `findings` when given.
  static ShareLinkList read(std::string text, std::vector<ConfigDiagnostic>* findings = nullptr);

  // The lines that read as a server, and those of them a Clash document can
  // hold.
  std::size_t count() const { return count_; }
  std::size_t clashCount() const { return clashCount_; }
  const std::string& text() const { return text_; }

  // The servers one after another, in line order, each named apart from
  // those before it (unless `keepNames`); a new id each time the list is
  // read.
  class Reader {
   public:
    explicit Reader(const ShareLinkList& list, bool keepNames = false);
    std::optional<ProxyServer> next();

   private:
    const ShareLinkList& list_;
    std::size_t at_ = 0;
    bool keepNames_;
    UniqueNames names_;
  };
  Reader reader() const { return Reader(*this); }
  // Every server at once, named as its line names it (for the callers that
  // keep a list small).
  std::vector<ProxyServer> servers() const;

 private:
  std::string text_;
  // Where each line that read as a server lies in the text.
  std::vector<std::pair<std::size_t, std::size_t>> servers_;
  std::size_t count_ = 0;
  std::size_t clashCount_ = 0;
};

}  // namespace vindle::profiles
