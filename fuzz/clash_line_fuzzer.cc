// The one-line readers of Clash profiles: rule lines, nameserver entries, the
// subscription quota header, the value coercions and the writer's quoting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clash/clash_compat.h"
#include "clash/clash_dns.h"
#include "clash/clash_rule.h"
#include "clash/subscription_user_info.h"
#include "clash/yaml_reader.h"
#include "clash/yaml_resolver.h"
#include "clash/yaml_writer.h"

using vindle::yaml::Node;
using vindle::yaml::Style;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<vindle::ConfigDiagnostic> diagnostics;
  if (auto rule = vindle::ClashRule::parse(text, 0, diagnostics)) {
    // A written rule reads back as the same rule and writes the same line.
    std::string line = rule->line();
    auto again = vindle::ClashRule::parse(line, 0, diagnostics);
    if (!again || again->line() != line || again->type != rule->type || again->policy != rule->policy) __builtin_trap();
  }
  if (diagnostics.size() > 2) __builtin_trap();

  if (auto ns = vindle::ClashNameserver::parse(text)) {
    if (ns->host.empty()) __builtin_trap();
  }
  (void)vindle::SubscriptionUserInfo::parse(text);

  if (vindle::yaml::plainInteger(text) && vindle::yaml::resolvePlain(text) != vindle::yaml::PlainType::integer) {
    __builtin_trap();
  }
  for (Style style : {Style::plain, Style::doubleQuoted}) {
    auto node = Node::scalar(std::string(text), {}, style);
    (void)vindle::ClashCompat::integer(node);
    (void)vindle::ClashCompat::duration(node);
    (void)vindle::ClashCompat::byteSize(node);
    (void)vindle::ClashCompat::bandwidth(node);
    (void)vindle::ClashCompat::boolean(node);
    (void)vindle::ClashCompat::stringList(node);
  }

  // Any text the writer puts down reads back as the same text.
  auto written = vindle::yaml::write(Node::mapping({{Node::scalar("k"), Node::scalar(std::string(text))}}));
  if (written.text) {
    vindle::yaml::ReadResult back = vindle::yaml::read(*written.text);
    if (back.status != vindle::yaml::ReadResult::Status::document || !back.root->isMapping() ||
        back.root->pairs().size() != 1 || back.root->pairs()[0].second->textValue() != text) {
      __builtin_trap();
    }
  }
  return 0;
}
