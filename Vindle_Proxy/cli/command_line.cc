#include "cli/command_line.h"

#include <algorithm>
#include <exception>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace vindle::cli {

namespace {
std::vector<std::string> words(const std::string& name) {
  std::istringstream in(name);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
}  // namespace

std::optional<std::string> Invocation::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

void CommandLine::add(Verb verb) { verbs_.push_back(std::move(verb)); }

bool CommandLine::has(std::string_view name) const {
  return std::any_of(verbs_.begin(), verbs_.end(), [&](const Verb& verb) { return verb.name == name; });
}

const Verb* CommandLine::find(const std::vector<std::string>& args, size_t& consumed) const {
  const Verb* best = nullptr;
  size_t bestLen = 0;
  for (const auto& verb : verbs_) {
    auto w = words(verb.name);
    if (w.size() > args.size() || w.size() <= bestLen) continue;
    if (std::equal(w.begin(), w.end(), args.begin())) {
      best = &verb;
      bestLen = w.size();
    }
  }
  consumed = bestLen;
  return best;
}

void CommandLine::printVerbUsage(const Verb& verb, std::ostream& out) const {
  out << "usage: " << program_ << " " << verb.name;
  for (const auto& o : verb.options) out << " [--" << o.name << (o.takesValue ? " VALUE]" : "]");
  if (!verb.arguments.empty()) out << " " << verb.arguments;
  out << "\n  " << verb.summary << "\n";
  for (const auto& o : verb.options) {
    out << "  --" << std::left << std::setw(14) << (o.name + (o.takesValue ? " VALUE" : "")) << " " << o.help << "\n";
  }
}

void CommandLine::printHelp(std::ostream& out) const {
  out << "usage: " << program_ << " [--help] [--version] VERB [ARGS]\n\nVerbs:\n";
  for (const auto& verb : verbs_) {
    std::string left = verb.name + (verb.arguments.empty() ? "" : " " + verb.arguments);
    out << "  " << std::left << std::setw(30) << left << " " << verb.summary << "\n";
  }
  out << "\nRun '" << program_ << " VERB --help' for the options of one verb.\n";
}

int CommandLine::run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) const {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printHelp(args.empty() ? err : out);
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args.size() == 1 && args[0] == "--print-man-page") {
    printManPage(out, "the Vindle Proxy terminal program: proxy, servers, profiles, rules, DNS and the tunnel");
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--print-bash-completion") {
    printBashCompletion(out);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--print-zsh-completion") {
    printZshCompletion(out);
    return kExitOk;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    out << program_ << " " << version_ << "\n";
    return kExitOk;
  }
  size_t consumed = 0;
  const Verb* verb = find(args, consumed);
  if (!verb) {
    // Name a verb group the user started ("link") with its verbs.
    std::vector<const Verb*> group;
    for (const auto& v : verbs_) {
      auto w = words(v.name);
      if (w.size() > 1 && w[0] == args[0]) group.push_back(&v);
    }
    if (!group.empty()) {
      err << program_ << ": '" << args[0] << (args.size() > 1 ? " " + args[1] : std::string())
          << "' is not a verb; try:";
      for (auto* v : group) err << " '" << v->name << "'";
      err << "\n";
    } else {
      err << program_ << ": unknown verb '" << args[0] << "'. Run '" << program_ << " --help' for the list.\n";
    }
    return kExitUsage;
  }

  Invocation inv{{}, {}, in, out, err, services_};
  bool optionsDone = false;
  for (size_t i = consumed; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (name == "help") {
        printVerbUsage(*verb, out);
        return kExitOk;
      }
      auto match = std::find_if(verb->options.begin(), verb->options.end(), [&](auto& o) { return o.name == name; });
      if (match == verb->options.end()) {
        err << program_ << " " << verb->name << ": unknown option '--" << name << "'\n";
        printVerbUsage(*verb, err);
        return kExitUsage;
      }
      if (match->takesValue && !value) {
        if (i + 1 >= args.size()) {
          err << program_ << " " << verb->name << ": option '--" << name << "' needs a value\n";
          return kExitUsage;
        }
        value = args[++i];
      }
      if (!match->takesValue && value) {
        err << program_ << " " << verb->name << ": option '--" << name << "' takes no value\n";
        return kExitUsage;
      }
      inv.options[name] = value.value_or("");
      continue;
    }
    inv.positional.push_back(a);
  }
  if (inv.positional.size() < verb->minPositional || inv.positional.size() > verb->maxPositional) {
    err << program_ << " " << verb->name << ": wrong number of arguments\n";
    printVerbUsage(*verb, err);
    return kExitUsage;
  }
  if (guard_)
    if (std::optional<int> stop = guard_(*verb, inv)) return *stop;
  // A verb reports its own failures in its own words; an exception that gets
  // this far carries a library's text, which is not for the person reading.
  try {
    return verb->run(inv);
  } catch (const std::exception&) {
    err << program_ << " " << verb->name << ": stopped by an internal error; please report the "
        << "command that led to it\n";
    return kExitFailure;
  }
}

}  // namespace vindle::cli
