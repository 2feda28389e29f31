// The subcommands of vlr. A command file defines its entry and adds one line to the table
// in commands.cpp.
#pragma once

#include <cstdio>
#include <span>

namespace vlr::tool {

struct Command {
  const char* name;
  const char* summary;  // one line for the overview
  const char* help;     // full option text for vlr --help
  int (*run)(int argc, char** argv);  // argv[0] is the command name
};

std::span<const Command> Commands();
void PrintUsage(std::FILE* out);

}  // namespace vlr::tool
