// The faces the dialog manager (window.cpp) can pick by itself.
#pragma once

#include "platform/window.h"

namespace vlr::plat {

// The terminal face when standard input and output are a terminal, else null.
const Face* TerminalFace();

}  // namespace vlr::plat
