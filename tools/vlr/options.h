// Command-line conventions of vlr, the same for every command: the C library's getopt_long
// parses each command's options (long options as --name VALUE or --name=VALUE, short
// options combinable as in -qf, -o DIR or -oDIR, -- ending the options, a lone - taken as
// an operand). Long names are taken only when written out in full: getopt_long's prefix
// matching would turn a mistyped "--password SECRET" into "--password-file SECRET", and a
// secret must never be mistaken for a file name that later shows up in a message. and hands the command a canonical argument
// vector: every option spelled the one way the command reads it, then "--", then the
// operands in their order. So a command's own loop never sees an option in another form
// and never mistakes an operand after -- for an option.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vlr::tool {

enum class OptionArg {
  None,      // a switch
  Separate,  // takes a value; handed on as two arguments "--name" "VALUE"
  Joined,    // takes a value; handed on as one argument "--name=VALUE" ("-xVALUE" for a
             // short-only option)
};

struct OptionSpec {
  const char* name;  // long name without the dashes; nullptr for a short-only option
  char shortName;    // 0 when there is none
  OptionArg arg;
};

// Options that end with a lone "--" of their own: every argument from `name` up to that
// "--" is handed on untouched, as one group, for the command to parse with its own table.
struct OptionGroup {
  const char* name;  // "--sfx"
};

struct CanonicalArgs {
  std::vector<std::string> items;  // argv[0], the options, "--", the operands
  bool help = false;               // -h or --help was given
  std::vector<char*> Argv();       // pointers into items, ended by nullptr
};

// Parses argv[1..argc-1] by the table. False after a message "vlr COMMAND: ..." on stderr
// for an unknown option, a missing value or a group without its closing "--".
bool Canonicalize(const char* command, int argc, char** argv, std::span<const OptionSpec> specs,
                  const OptionGroup* group, CanonicalArgs& out);

// True when argv[i] is the "--" that separates the canonical options from the operands.
bool IsOperandMark(const char* arg);

// What every command does first: canonicalizes its arguments into `out` and answers
// --help with its help text on stdout. Returns -1 when the command goes on with
// out.Argv(); otherwise the exit code to end with (0 after --help, 2 after a usage error).
int PrepareArguments(const char* command, const char* help, int argc, char** argv,
                     std::span<const OptionSpec> specs, const OptionGroup* group,
                     CanonicalArgs& out);

}  // namespace vlr::tool
