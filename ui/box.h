// Every message box the module shows goes through ShowBox, so that the flags, captions and
// texts are chosen in one place and a test can watch them. By default the platform's
// message box is used.
#pragma once

#include "common/types.h"
#include "platform/window.h"

namespace vlr::ui {

using BoxHandler = int (*)(const char* text, const char* caption, u32 flags);

// Shows a box without owner window; a null caption gives the platform's default caption.
// Returns the answer (plat::Answer).
int ShowBox(const char* text, const char* caption, u32 flags);
// The same, owned by a window (a dialog's boxes).
int ShowBox(plat::Window owner, const char* text, const char* caption, u32 flags);
// Replaces the box handler (null restores the platform's); returns the previous one.
BoxHandler SetBoxHandler(BoxHandler handler);

}  // namespace vlr::ui
