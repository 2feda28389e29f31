// The exit code and the closing message of a run (see report.h).
#include "shell/report.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/box.h"
#include "ui/message_text.h"
#include "ui/shell_state.h"

namespace vlr::shell {

// Turns the result code held in the shared shell state into a process exit code and a box text,
// through two separate switches that group the codes differently. ReportResult picks the text by
// message index, fills it in a local buffer, shows it, then returns the exit code. ShowSummary
// reads the same state but returns nothing, so its caller supplies the exit code of a successful
// run.
int ExitCodeFor(ResultCode code) {
  switch (code) {
    case kResultOk: return 0;
    case kResultUserAbort: return 9;
    case kResultFileAccess: return 5;
    case kResultNoMemory: return 7;
    case kResultWriteFailed: return 6;
    case kResultUnknown28005: return 5;
    case kResultProgramStart: return 8;
    case kResultUnknown28009: return 5;
    case kResultMethodUnknown: return 4;
    case kResultCrcError: return 4;
    case kResultBadData: return 4;
    case kResultUnknown28082: return 3;
    case kResultNotArchive: return 3;
    default: return 8;
  }
}

// Success has no case here and would come out as kOtherError, so callers rule it out first. CRC
// errors and bad data share exit code 4 but keep separate messages.
int MessageIndexFor(ResultCode code) {
  switch (code) {
    case kResultUserAbort: return msg::kUserAbort;
    case kResultFileAccess: return msg::kFileAccess;
    case kResultNoMemory: return msg::kNoMemory;
    case kResultWriteFailed: return msg::kDiskFull;
    case kResultUnknown28005: return msg::kOtherError;
    case kResultProgramStart: return msg::kProgramStart;
    case kResultUnknown28009: return msg::kOtherError;
    case kResultMethodUnknown: return msg::kOtherError;
    case kResultWrongPassword: return msg::kWrongPassword;
    case kResultCrcError: return msg::kCrcError;
    case kResultBadData: return msg::kBadData;
    case kResultUnknown28082: return msg::kNotArchive;
    case kResultNotArchive: return msg::kNotArchive;
    default: return msg::kOtherError;
  }
}

int ReportResult() {
  const ShellState& state = Shell();
  int index = MessageIndexFor(state.result);
  char text[kMessageSize];
  if (index == msg::kProgramStart) {
    ui::FormatMessageText(text, sizeof text, Message(index),
                          {ui::TextArg(FileNamePart(state.settings.runCommand))});
  } else if (index == msg::kOtherError) {
    // Several results share this text, so the number tells them apart: kResultUnknown28005 and
    // kResultUnknown28009 both also exit with 5.
    ui::FormatMessageText(text, sizeof text, Message(index),
                          {ui::NumberArg(state.result), ui::TextArg(FileNamePart(state.ownPath))});
  } else {
    CopyText(text, sizeof text, Message(index));
  }
  ui::ShowBox(text, nullptr, plat::kBoxOk);
  return ExitCodeFor(state.result);
}

void ShowSummary() {
  const ShellState& state = Shell();
  // Past this check the count is at least 1, so the cast to u32 below cannot wrap a negative
  // value.
  if (state.settings.runCommand[0] != '\0' || state.extractedCount < 1) return;
  char text[kMessageSize];
  ui::FormatMessageText(text, sizeof text, Message(msg::kSummary),
                        {ui::TextArg(FileNamePart(state.ownPath)),
                         ui::NumberArg(static_cast<u32>(state.extractedCount))});
  ui::ShowBox(text, Message(msg::kInformation), plat::kBoxOk | plat::kBoxInformation);
}

}  // namespace vlr::shell
