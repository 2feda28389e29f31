// The main dialog's progress bar (see progress_bar.h).
#include "ui/progress_bar.h"

#include "common/text.h"

namespace vlr::ui {
namespace {

// Replaces a static control's painting with a percentage bar that carries a file name. A set-text
// message stores the percentage and the formatted text in the variables below and forces a
// repaint, and Paint draws from those variables alone. Other messages go on to the control's
// previous procedure, which SubclassProgressBar keeps.
i32 g_percentage = 0;
char g_text[kPathSize] = "";
plat::WindowProc g_previous = nullptr;

void Paint(plat::Window window) {
  plat::Canvas* canvas = plat::BeginPaint(window);
  if (canvas == nullptr) return;
  plat::Rect client;
  plat::GetClientRect(window, &client);
  plat::Rect inner = client;
  plat::DrawSunkenEdge(canvas, &inner);
  plat::FillRect(canvas, inner, plat::kColourHighlightText);
  // With 40 percent and a right edge of 200 the split lies at 80.
  const i32 split = g_percentage * inner.right / 100;
  const plat::Rect done = {inner.left, inner.top, split, inner.bottom};
  const plat::Rect rest = {split, inner.top, inner.right, inner.bottom};
  // Near 0 percent the split can lie at or left of the inner edge, which leaves nothing to fill.
  if (done.right > done.left) plat::FillRect(canvas, done, plat::kColourHighlight);
  // The text is drawn twice, centred in the same rectangle, so both passes line up and a letter
  // across the split changes colour within itself.
  plat::DrawCentredText(canvas, g_text, client, done, plat::kColourHighlightText);
  plat::DrawCentredText(canvas, g_text, client, rest, plat::kColourHighlight);
  plat::EndPaint(window, canvas);
}

}  // namespace

void SubclassProgressBar(plat::Window control) {
  g_previous = plat::SubclassWindow(control, ProgressBarProc);
}

plat::LResult ProgressBarProc(plat::Window window, u32 message, plat::WParam wParam,
                              plat::LParam lParam) {
  switch (message) {
    case plat::kWmEraseBackground:
      // Reports the background as erased, since Paint fills the area itself; erasing first would
      // make the bar flicker.
      return 1;
    case plat::kWmSetText: {
      g_percentage = static_cast<i32>(wParam);
      const char* name = reinterpret_cast<const char*>(lParam);
      if (name != nullptr) {
        FormatText(g_text, sizeof g_text, "%s (%ld %%)", name, static_cast<long>(g_percentage));
      } else {
        FormatText(g_text, sizeof g_text, "%ld %%", static_cast<long>(g_percentage));
      }
      plat::InvalidateRect(window);
      // Paints at once instead of waiting for the next paint message, because the extraction keeps
      // the dialog's handler busy.
      plat::UpdateWindow(window);
      return 1;
    }
    case plat::kWmPaint:
      Paint(window);
      return 1;
    default:
      return plat::CallWindowProc(g_previous, window, message, wParam, lParam);
  }
}

i32 ProgressPercentage() { return g_percentage; }
const char* ProgressText() { return g_text; }

}  // namespace vlr::ui
