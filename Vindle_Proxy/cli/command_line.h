#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_services/core_services.h"

namespace vindle::cli {

// Exit statuses of the vindleproxy verbs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the verb ran and failed
inline constexpr int kExitUsage = 2;    // unknown verb, bad option, bad input

struct OptionSpec {
  std::string name;        // without the leading "--"
  bool takesValue = false;
  std::string help;
};

// What a verb receives: its positional arguments and options, the streams,
// and the Core services it works over (each made when the verb first asks).
struct Invocation {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags map to ""
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  const app::CoreServiceAccess& services;

  bool flag(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> option(const std::string& name) const;
  bool json() const { return flag("json"); }
};

struct Verb {
  std::string name;     // one or two words: "serve", "link parse"
  std::string arguments;  // usage text after the name: "LINK|-"
  std::string summary;
  std::vector<OptionSpec> options;
  size_t minPositional = 0;
  size_t maxPositional = 0;
  std::function<int(Invocation&)> run;
};

class CommandLine {
 public:
  // `services` is what every verb is handed; the program gives it the
  // process's own.
  CommandLine(std::string program, std::string version, app::CoreServiceAccess services)
      : program_(std::move(program)), version_(std::move(version)), services_(services) {}

  void add(Verb verb);
  // Runs before every verb with its parsed invocation: an exit status ends
  // the run there, nullopt lets the verb run.
  using Guard = std::function<std::optional<int>(const Verb& verb, Invocation& invocation)>;
  void setGuard(Guard guard) { guard_ = std::move(guard); }
  // Parses argv (without the program name) and runs the verb.
  int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) const;
  void printHelp(std::ostream& out) const;
  // The manual page (roff; `description` is its NAME line's text) and the
  // bash and zsh completions, written from the verb table. The program
  // prints them for the build with --print-man-page, --print-bash-completion
  // and --print-zsh-completion (not listed in --help).
  void printManPage(std::ostream& out, std::string_view description) const;
  void printBashCompletion(std::ostream& out) const;
  void printZshCompletion(std::ostream& out) const;
  // True when a verb of exactly this name is registered.
  bool has(std::string_view name) const;

 private:
  const Verb* find(const std::vector<std::string>& args, size_t& consumed) const;
  void printVerbUsage(const Verb& verb, std::ostream& out) const;

  std::string program_;
  std::string version_;
  app::CoreServiceAccess services_;
  std::vector<Verb> verbs_;
  Guard guard_;
};

}  // namespace vindle::cli
