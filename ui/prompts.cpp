/*
 * Keeps one replaceable set of question functions in g_prompts, which starts as the terminal
 * versions. Callers fetch it through CurrentPrompts and call a member; the terminal versions add
 * titles and labels from the message table. That table must be loaded before a question is asked,
 * or those texts come out empty.
 */
#include "ui/prompts.h"

#include "common/text.h"
#include "platform/platform.h"
#include "shell/state.h"

namespace vlr::ui {
namespace {

using shell::Message;
namespace msg = shell::msg;

// A label line followed by a file line.
void FormatLines(char* out, std::size_t size, const char* label, const char* line) {
  CopyText(out, size, label);
  AppendText(out, size, "\r\n");
  AppendText(out, size, line);
}

int TerminalPassword(int which, const char* text, char* out) {
  (void)which;
  return plat::PromptPassword(Message(msg::kPasswordTitle), text, Message(msg::kPasswordLabel),
                              out, kPathSize)
             ? kPromptOk
             : kPromptCancel;
}

int TerminalNextVolume(const char* text, char* folder) {
  return plat::PromptFolder(Message(msg::kVolumeTitle), text, folder, kPathSize) ? kPromptOk
                                                                                  : kPromptCancel;
}

int TerminalReplace(const char* headline, const char* existingLine, const char* incomingLine) {
  char existing[kMessageSize];
  char incoming[kMessageSize];
  FormatLines(existing, sizeof existing, Message(msg::kReplaceExisting), existingLine);
  FormatLines(incoming, sizeof incoming, Message(msg::kReplaceIncoming), incomingLine);
  // The platform's answer goes back unconverted, so it must already be a kPrompt value, such as
  // 1108 for yes to all.
  return plat::PromptReplace(Message(msg::kReplaceTitle), headline, existing, incoming,
                             Message(msg::kOk), Message(msg::kYesToAll), Message(msg::kNo),
                             Message(msg::kCancel));
}

constexpr Prompts kTerminalPrompts = {TerminalPassword, TerminalNextVolume, TerminalReplace};
Prompts g_prompts = kTerminalPrompts;

}  // namespace

const Prompts& CurrentPrompts() { return g_prompts; }

// The set is copied in and out, so the caller's struct need not outlive the call; passing the
// returned set back undoes the change.
Prompts SetPrompts(const Prompts* prompts) {
  Prompts previous = g_prompts;
  g_prompts = prompts ? *prompts : kTerminalPrompts;
  return previous;
}

}  // namespace vlr::ui
