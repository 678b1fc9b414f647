// The manual page and the shell completions of a command line, written from
// its verb table: the build makes them with the program itself, so they name
// exactly the verbs and options --help lists.

#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace vindle::cli {

namespace {

// Text as roff reads it literally: backslashes and hyphens escaped, and a
// line that would start with a control character guarded.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// One verb as the completions read it: "name:--option --option".
std::string completionEntry(const Verb& verb) {
  std::string entry = verb.name + ":";
  bool first = true;
  for (const auto& o : verb.options) {
    entry += (first ? "--" : " --") + o.name;
    first = false;
  }
  return entry;
}

// Single-quoted for both shells (no verb or option holds a quote).
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void CommandLine::printManPage(std::ostream& out, std::string_view description) const {
  out << ".TH " << roff(program_ == "vindleproxy" ? "VINDLEPROXY" : program_) << " 1 \"\" \"" << roff(program_) << " "
      << roff(version_) << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << roff(program_) << " \\- " << roff(description) << "\n"
      << ".SH SYNOPSIS\n"
      << ".B " << roff(program_) << "\n"
      << "[\\fB\\-\\-help\\fR] [\\fB\\-\\-version\\fR] \\fIVERB\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
      << ".SH DESCRIPTION\n"
      << "Each verb is one or two words; \\fB" << roff(program_)
      << " \\fIVERB\\fB \\-\\-help\\fR prints its options. Options come as \\fB\\-\\-name\\fR or "
         "\\fB\\-\\-name\\fR \\fIVALUE\\fR (also \\fB\\-\\-name=\\fIVALUE\\fR); \\fB\\-\\-\\fR ends them.\n"
      << ".SH VERBS\n";
  for (const auto& verb : verbs_) {
    out << ".TP\n.B " << roff(verb.name);
    if (!verb.arguments.empty()) out << " \\fI" << roff(verb.arguments) << "\\fR";
    out << "\n" << roff(verb.summary) << "\n";
    if (!verb.options.empty()) {
      out << ".RS\n";
      for (const auto& o : verb.options) {
        out << ".TP\n.B \\-\\-" << roff(o.name);
        if (o.takesValue) out << " \\fIVALUE\\fR";
        out << "\n" << roff(o.help) << "\n";
      }
      out << ".RE\n";
    }
  }
  out << ".SH EXIT STATUS\n"
      << ".TP\n.B 0\nThe verb did what it was asked.\n"
      << ".TP\n.B 1\nThe verb ran and failed (a download, a peer, the helper, a file that cannot be written).\n"
      << ".TP\n.B 2\nA usage error or bad input: an unknown verb or option, a missing or malformed argument, "
         "a value out of its range.\n"
      << ".SH ENVIRONMENT\n"
      << ".TP\n.B VINDLE_PROXY_INSTALL_DIRECTORY\n"
         "The shared directory (servers, passwords, profiles, configuration entries) instead of "
         "/var/lib/vindleproxy.\n"
      << ".TP\n.B XDG_CONFIG_HOME\nSettings live in \\fI$XDG_CONFIG_HOME/vindleproxy/\\fR "
         "(\\fI~/.config/vindleproxy/\\fR by default).\n"
      << ".SH FILES\n"
      << ".TP\n.I /var/lib/vindleproxy\n"
         "The shared directory, for root and the members of the group vindleproxy "
         "(\\fB" << roff(program_) << " helper install \\-\\-user\\fR \\fINAME\\fR adds a user).\n"
      << ".TP\n.I /run/vindleproxy/control.sock\nThe tunnel helper's control socket.\n"
      << ".SH SEE ALSO\n"
      << ".BR vindleproxy\\-app (1),\n.BR vindleproxy\\-tunnel (8),\n.BR systemctl (1)\n";
}

void CommandLine::printBashCompletion(std::ostream& out) const {
  const std::string fn = "_" + program_;
  out << "# bash completion for " << program_ << ", written from its verb table\n"
      << fn << "_verbs=(\n";
  for (const auto& verb : verbs_) out << "  " << quoted(completionEntry(verb)) << "\n";
  out << ")\n"
      << fn << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} typed=() next=() i entry name rest\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    [[ ${COMP_WORDS[i]} == -* ]] || typed+=(\"${COMP_WORDS[i]}\")\n"
      << "  done\n"
      << "  local prefix=\"${typed[*]}\"\n"
      << "  for entry in \"${" << fn << "_verbs[@]}\"; do\n"
      << "    name=${entry%%:*}\n"
      << "    if [[ -z $prefix ]]; then\n"
      << "      next+=(\"${name%% *}\")\n"
      << "    elif [[ $name == \"$prefix\" ]]; then\n"
      << "      next+=(${entry#*:} --help)\n"
      << "    elif [[ $name == \"$prefix \"* ]]; then\n"
      << "      rest=${name#\"$prefix \"}\n"
      << "      next+=(\"${rest%% *}\")\n"
      << "    fi\n"
      << "  done\n"
      << "  [[ -n $prefix ]] || next+=(--help --version)\n"
      << "  COMPREPLY=($(compgen -W \"${next[*]}\" -- \"$cur\"))\n"
      << "}\n"
      << "complete -o default -F " << fn << " " << program_ << "\n";
}

void CommandLine::printZshCompletion(std::ostream& out) const {
  const std::string fn = "_" + program_;
  out << "#compdef " << program_ << "\n"
      << "# zsh completion for " << program_ << ", written from its verb table\n"
      << fn << "() {\n"
      << "  local -a verbs typed next\n"
      << "  local entry name rest prefix\n"
      << "  verbs=(\n";
  for (const auto& verb : verbs_) out << "    " << quoted(completionEntry(verb)) << "\n";
  out << "  )\n"
      << "  typed=(${${words[2,CURRENT-1]}:#-*})\n"
      << "  prefix=\"${typed[*]}\"\n"
      << "  for entry in $verbs; do\n"
      << "    name=${entry%%:*}\n"
      << "    if [[ -z $prefix ]]; then\n"
      << "      next+=(${name%% *})\n"
      << "    elif [[ $name == \"$prefix\" ]]; then\n"
      << "      next+=(${=entry#*:} --help)\n"
      << "    elif [[ $name == \"$prefix \"* ]]; then\n"
      << "      rest=${name#\"$prefix \"}\n"
      << "      next+=(${rest%% *})\n"
      << "    fi\n"
      << "  done\n"
      << "  [[ -n $prefix ]] || next+=(--help --version)\n"
      << "  if (( ${#next} )); then\n"
      << "    compadd -- ${(u)next}\n"
      << "  else\n"
      << "    _files\n"
      << "  fi\n"
      << "}\n"
      << fn << " \"$@\"\n";
}

}  // namespace vindle::cli
