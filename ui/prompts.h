// The questions the engine callbacks ask the user: entry and directory passwords, the
// next volume and the replace confirmation. They take the texts and fields the prompt
// dialogs show and answer with the dialogs' end values. Until the dialogs exist they are
// the platform's terminal prompts (which answer cancel when no terminal is attached); a
// test can put its own answers in place with SetPrompts.
#pragma once

#include "common/types.h"

namespace vlr::ui {

inline constexpr int kPromptOk = 1;
inline constexpr int kPromptCancel = 2;
inline constexpr int kPromptNo = 7;
inline constexpr int kPromptYesToAll = 1108;

struct Prompts {
  // Entry password (which = 0) or directory password (which = 1): `text` is the formatted
  // question; on OK the password is written into out (kPathSize bytes). 1 OK, 2 cancel.
  int (*password)(int which, const char* text, char* out);
  // Next volume: shows volumeText and lets the user edit folder (kPathSize bytes).
  // 1 OK, 2 cancel.
  int (*nextVolume)(const char* text, char* folder);
  // Replace question with headline, the existing and the incoming file's lines.
  // 1 yes, 1108 yes to all, 7 no, 2 cancel.
  int (*replace)(const char* headline, const char* existingLine, const char* incomingLine);
};

const Prompts& CurrentPrompts();
// Replaces the prompts (null restores the terminal prompts); returns the previous ones.
Prompts SetPrompts(const Prompts* prompts);

}  // namespace vlr::ui
