// Turning the outcome of a run into the process exit code and, in dialog mode, a message.
#pragma once

#include "common/result.h"

namespace vlr::shell {

// Exit code of a result code: 0 success, 3 not an archive, 4 damaged data, 5 access,
// 6 disk full, 7 memory, 8 password / program start / anything else, 9 stopped by the user.
int ExitCodeFor(ResultCode code);

// Index of the message shown for a nonzero result code.
int MessageIndexFor(ResultCode code);

// Shows the message box for a nonzero Shell().result (no owner, default caption, OK, no
// icon) and returns ExitCodeFor(result).
int ReportResult();

// The summary after a successful dialog run: shown only when no program is configured and
// at least one entry was extracted.
void ShowSummary();

}  // namespace vlr::shell
