// The process's one shell state record (see shell_state.h).
#include "ui/shell_state.h"

namespace vlr::shell {

ShellState& Shell() {
  static ShellState state;
  return state;
}

}  // namespace vlr::shell
