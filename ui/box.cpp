// Every message box of the module (see box.h).
#include "ui/box.h"

#include "platform/platform.h"

namespace vlr::ui {
namespace {
BoxHandler g_handler = nullptr;
}

int ShowBox(const char* text, const char* caption, u32 flags) {
  return ShowBox(nullptr, text, caption, flags);
}

int ShowBox(plat::Window owner, const char* text, const char* caption, u32 flags) {
  // An installed handler takes the place of the platform's box and is not told the owner window.
  if (g_handler) return g_handler(text, caption, flags);
  return plat::MessageBoxOwned(owner, text, caption, flags);
}

// Hands back the previous handler so the caller can restore it; null brings the platform's box
// back.
BoxHandler SetBoxHandler(BoxHandler handler) {
  BoxHandler previous = g_handler;
  g_handler = handler;
  return previous;
}

}  // namespace vlr::ui
