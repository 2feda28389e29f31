// A face for the dialog manager driven by the test: whenever a dialog waits for the user,
// onWait runs with that dialog and acts on it as a user would (Press, Type, Key); while
// the engine pumps messages during a run, onPump runs likewise. What each waiting dialog
// showed is kept in Shown(), the folder browser answers with browseAnswer, and the
// progress bar's last painting is kept as text and colours.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vlr::test {

// What a dialog showed when it waited: its resource, title and the text of each visible
// control by identifier (edits as typed, password edits included).
struct ShownDialog {
  int resource = 0;
  std::string title;
  std::map<int, std::string> text;
  std::map<int, bool> checked;    // check boxes
  std::map<int, bool> enabled;    // every visible control
  std::vector<int> visible;       // identifiers of the visible controls, template order
};

class ScriptedFace {
 public:
  ScriptedFace();
  ~ScriptedFace();

  std::function<void(plat::Window dialog)> onWait;  // unset: the test fails, Escape ends it
  std::function<void(plat::Window dialog)> onPump;
  std::optional<std::string> browseAnswer;         // Windows-style; unset: cancelled
  std::string browseInitial;                        // what the browser was opened with
  std::string browseTitle;
  int browseCount = 0;
  std::string barText;    // the progress bar's characters, last painting
  std::string barColours; // per cell: 'H' highlight background, 'T' highlight-text, ' ' other
  std::string barInk;     // per cell: 'H' highlight text colour, 'T' highlight-text, ' ' none
  i32 screenWidth = 100;  // the primary screen, in cells
  i32 screenHeight = 40;

  static std::vector<ShownDialog>& Shown();
  static ShownDialog Snapshot(plat::Window dialog);
};

// What a user does in the top dialog; each expects the control to take it.
void Press(plat::Window dialog, int id);
void Type(plat::Window dialog, int id, const std::string& text);
void Key(i32 key);
std::string ControlText(plat::Window dialog, int id);

}  // namespace vlr::test
