// Command-line parsing of vlr through getopt_long (see options.h).
#include "tools/vlr/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace vlr::tool {

// Turns a free-form command line into one fixed order that the commands can read with plain string
// compares. Canonicalize sets an option group aside, lets getopt_long read the rest, and writes
// the command name, the options under their long names, the group, a lone -- and the operands into
// CanonicalArgs. PrepareArguments wraps this and deals with --help. Argv() then lends out pointers
// into the stored strings with a null at the end, so they hold only while items is left alone.
std::vector<char*> CanonicalArgs::Argv() {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool IsOperandMark(const char* arg) { return std::strcmp(arg, "--") == 0; }

// For vlr x, the words x a.vlr -o out come out as x --output out -- a.vlr. False means that the
// line was refused and out is incomplete.
bool Canonicalize(const char* command, int argc, char** argv, std::span<const OptionSpec> specs,
                  const OptionGroup* group, CanonicalArgs& out) {
  out.items.clear();
  out.help = false;
  out.items.emplace_back(argc > 0 ? argv[0] : command);

  // A group is taken out before getopt sees it, so that its own "--" and options stay.
  std::vector<std::string> groupItems;
  // A separate list of pointers, because getopt_long reorders what it is given; the caller's argv
  // keeps its order.
  std::vector<char*> rest{argc > 0 ? argv[0] : const_cast<char*>(command)};
  for (int i = 1; i < argc; ++i) {
    if (group != nullptr && std::strcmp(argv[i], group->name) == 0) {
      if (!groupItems.empty()) {
        std::fprintf(stderr, "vlr %s: %s given twice\n", command, group->name);
        return false;
      }
      groupItems.emplace_back(argv[i]);
      int k = i + 1;
      while (k < argc && std::strcmp(argv[k], "--") != 0) groupItems.emplace_back(argv[k++]);
      if (k >= argc) {
        std::fprintf(stderr, "vlr %s: the options of %s end with a lone --\n", command,
                     group->name);
        return false;
      }
      groupItems.emplace_back("--");
      // Leaves i on the closing --, and the loop's own step moves past it. Without this the mark
      // would end the options of the command itself.
      i = k;
      continue;
    }
    // Everything after the end of the options is an operand, group names included.
    if (std::strcmp(argv[i], "--") == 0) {
      // Starts at the -- itself, so that getopt_long sees it and stops there too.
      for (; i < argc; ++i) rest.push_back(argv[i]);
      break;
    }
    rest.push_back(argv[i]);
  }

  std::vector<option> longs;
  std::string shorts = ":h";  // leading ':' reports a missing value as ':'
  // Lies above every character code, so long and short options cannot collide. In kTestOptions,
  // password-file has index 2 and returns 258; --quiet returns 257 and -q returns 'q', and both
  // lead to the same row.
  constexpr int kLongBase = 256;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const OptionSpec& s = specs[k];
    const int has = s.arg == OptionArg::None ? no_argument : required_argument;
    if (s.name != nullptr) longs.push_back({s.name, has, nullptr, kLongBase + static_cast<int>(k)});
    if (s.shortName != 0) {
      shorts.push_back(s.shortName);
      if (has == required_argument) shorts.push_back(':');
    }
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> operands;
  // Turns off getopt's own messages; the ones below name the command instead.
  opterr = 0;
  optind = 0;  // a full restart: vlr a parses the options of vlr sfx in the same process
  // Counted before the null pointer is added, so that it is not taken for an argument.
  const int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  for (;;) {
    int index = -1;
    const int c = getopt_long(n, rest.data(), shorts.c_str(), longs.data(), &index);
    if (c == -1) break;
    if (c == 'h') {
      out.help = true;
      continue;
    }
    // A long option written shorter than its name is refused (see options.h).
    if (c >= kLongBase || c == 'h') {
      const char* arg = rest[optind - 1];
      // With --output dir, optarg is the last argument read and the option stands one before it.
      // With --output=dir, optarg points into the option's own text, so the two pointers differ
      // and arg stays.
      if (c >= kLongBase && optarg != nullptr && arg == optarg) arg = rest[optind - 2];
      if (std::strncmp(arg, "--", 2) == 0) {
        const char* name = c == 'h' ? "help" : specs[static_cast<std::size_t>(c - kLongBase)].name;
        const std::size_t written = std::strcspn(arg + 2, "=");
        // getopt_long accepts any unique beginning of a name. For --over, written is 4 but
        // overwrite has 9 letters, so it is refused.
        if (written != std::strlen(name) || std::strncmp(arg + 2, name, written) != 0) {
          std::fprintf(stderr, "vlr %s: unknown option %.*s (vlr %s --help)\n", command,
                       static_cast<int>(written + 2), arg, command);
          return false;
        }
      }
    }
    if (c == '?' || c == ':') {
      const char* arg = rest[optind - 1];
      if (c == ':') {
        std::fprintf(stderr, "vlr %s: %s needs a value (vlr %s --help)\n", command, arg, command);
      } else if (optopt != 0 && std::strncmp(arg, "--", 2) != 0) {
        std::fprintf(stderr, "vlr %s: unknown option -%c (vlr %s --help)\n", command, optopt,
                     command);
      } else {
        std::fprintf(stderr, "vlr %s: unknown option %s (vlr %s --help)\n", command, arg,
                     command);
      }
      return false;
    }
    const OptionSpec* spec = nullptr;
    if (c >= kLongBase) {
      spec = &specs[static_cast<std::size_t>(c - kLongBase)];
    } else {
      for (const auto& s : specs)
        if (s.shortName == c) spec = &s;
    }
    if (spec == nullptr) return false;
    const std::string name =
        spec->name != nullptr ? std::string("--") + spec->name : std::string("-") + spec->shortName;
    switch (spec->arg) {
      case OptionArg::None:
        out.items.push_back(name);
        break;
      case OptionArg::Separate:
        out.items.push_back(name);
        out.items.emplace_back(optarg);
        break;
      case OptionArg::Joined:
        // Keeps name and value in one item, as --name=VALUE, or as -nVALUE when the option has no
        // long name.
        out.items.push_back(spec->name != nullptr ? name + "=" + optarg : name + optarg);
        break;
    }
  }
  // By now getopt_long has moved the operands behind the options, so they start at optind in their
  // given order.
  for (int i = optind; i < n; ++i) operands.emplace_back(rest[i]);
  for (auto& g : groupItems) out.items.push_back(std::move(g));
  // Added even when there are no operands, so that an operand starting with a dash cannot be read
  // as an option later.
  out.items.emplace_back("--");
  for (auto& o : operands) out.items.push_back(std::move(o));
  return true;
}

// Returns 2 after a usage error, 0 once the help is printed, and -1 to carry on, so callers test
// for 0 or more. The help appears only if the whole line parses, since Canonicalize reads on after
// --help.
int PrepareArguments(const char* command, const char* help, int argc, char** argv,
                     std::span<const OptionSpec> specs, const OptionGroup* group,
                     CanonicalArgs& out) {
  if (!Canonicalize(command, argc, argv, specs, group, out)) return 2;
  if (!out.help) return -1;
  std::printf("usage:\n%s", help);
  return 0;
}

}  // namespace vlr::tool
