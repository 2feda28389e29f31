// The scripted face of the dialog manager (see scripted_face.h).
#include "support/scripted_face.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace vlr::test {
namespace {

// Stands in for the screen behind the dialog manager. Constructing a ScriptedFace installs the
// kFace callbacks, which reach the test's object through g_face. A blocking Input call records a
// snapshot and hands the dialog to onWait, where the script acts through Press, Type and Key; a
// non-blocking call goes to onPump. The callbacks use g_face unchecked, so the object must live as
// long as dialogs run. A second object would take over the pointer, and destroying either one
// uninstalls the face.
ScriptedFace* g_face = nullptr;

void Input(plat::Window top, bool block) {
  if (!block) {
    if (g_face->onPump) g_face->onPump(top);
    return;
  }
  // The snapshot comes before onWait, so it holds what the dialog showed before the script changed
  // anything.
  ScriptedFace::Shown().push_back(ScriptedFace::Snapshot(top));
  if (g_face->onWait) {
    g_face->onWait(top);
    return;
  }
  ADD_FAILURE() << "dialog " << plat::DialogTemplateOf(top)->resource << " waits with no script";
  // With no script nobody would answer, so the dialog is ended here and the test fails instead of
  // hanging.
  plat::EndDialog(top, -2);
}

int Box(plat::Window, const char*, const char*, u32) {
  ADD_FAILURE() << "a box reached the face (the tests record boxes through ShellFixture)";
  return plat::kAnswerCancel;
}

bool Browse(plat::Window, const char* title, const char* initial, char* out, std::size_t size) {
  ++g_face->browseCount;
  g_face->browseTitle = title;
  g_face->browseInitial = initial;
  // The terminator needs a byte too: with size 260 the longest answer that fits has 259
  // characters.
  if (!g_face->browseAnswer || g_face->browseAnswer->size() >= size) return false;
  std::copy(g_face->browseAnswer->begin(), g_face->browseAnswer->end(), out);
  out[g_face->browseAnswer->size()] = '\0';
  return true;
}

void Paint(plat::Window, plat::Canvas* canvas) {
  i32 w, h;
  const plat::CanvasCell* cells = plat::CanvasCells(canvas, &w, &h);
  // The text row: where the text is drawn (the middle row).
  const i32 row = (h - 1) / 2;
  g_face->barText.clear();
  g_face->barColours.clear();
  g_face->barInk.clear();
  // Cells lie row by row: with h = 3 and w = 20 the row is 1, and its column 5 is cell 25.
  for (i32 x = 0; x < w; ++x) {
    const plat::CanvasCell& c = cells[row * w + x];
    g_face->barText += c.ch;
    g_face->barColours += c.bg == plat::kColourHighlight + 1       ? 'H'
                          : c.bg == plat::kColourHighlightText + 1 ? 'T'
                                                                   : ' ';
    g_face->barInk += c.fg == plat::kColourHighlight + 1       ? 'H'
                      : c.fg == plat::kColourHighlightText + 1 ? 'T'
                                                               : ' ';
  }
}

void ScreenSize(i32* width, i32* height) {
  *width = g_face->screenWidth;
  *height = g_face->screenHeight;
}

const plat::Face kFace = {Input, Box, Browse, Paint, ScreenSize};

}  // namespace

ScriptedFace::ScriptedFace() {
  g_face = this;
  // The list is static and outlives the object, so dialogs recorded by an earlier test are dropped
  // here.
  Shown().clear();
  plat::SetFace(&kFace);
}

ScriptedFace::~ScriptedFace() {
  plat::SetFace(nullptr);
  g_face = nullptr;
}

std::vector<ShownDialog>& ScriptedFace::Shown() {
  static std::vector<ShownDialog> shown;
  return shown;
}

ShownDialog ScriptedFace::Snapshot(plat::Window dialog) {
  ShownDialog s;
  const plat::DialogTemplate* layout = plat::DialogTemplateOf(dialog);
  s.resource = layout->resource;
  s.title = plat::WindowText(dialog);
  for (u32 i = 0; i < layout->count; ++i) {
    plat::Window c = plat::ControlAt(dialog, i);
    const plat::ControlTemplate& t = layout->controls[i];
    // Hidden controls get no entry at all, so an identifier missing from text means the control
    // was not visible.
    if (!plat::IsWindowVisible(c)) continue;
    s.visible.push_back(t.id);
    s.text[t.id] = plat::WindowText(c);
    s.enabled[t.id] = plat::IsWindowEnabled(c);
    if (t.kind == plat::ControlKind::CheckBox) s.checked[t.id] = plat::IsDlgButtonChecked(dialog, t.id);
  }
  return s;
}

void Press(plat::Window dialog, int id) {
  EXPECT_TRUE(plat::DeliverClick(dialog, id)) << "button " << id << " cannot be pressed";
}

void Type(plat::Window dialog, int id, const std::string& text) {
  EXPECT_TRUE(plat::DeliverText(dialog, id, text.c_str())) << "edit " << id << " takes no text";
}

void Key(i32 key) { EXPECT_TRUE(plat::DeliverKey(key)) << "key " << key << " ignored"; }

std::string ControlText(plat::Window dialog, int id) {
  return plat::WindowText(plat::GetDlgItem(dialog, id));
}

}  // namespace vlr::test
