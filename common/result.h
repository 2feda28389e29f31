// The engine's 32-bit result codes. 0 is success; every failure the engine, the decoders
// and the shell can report has one code here. Messages and exit codes for them are chosen
// by the shell (shell/report.h).
#pragma once

#include "common/types.h"

namespace vlr {

using ResultCode = u32;

inline constexpr ResultCode kResultOk = 0;
inline constexpr ResultCode kResultUserAbort = 28001;        // a callback answered stop
inline constexpr ResultCode kResultFileAccess = 28002;       // open, position, read, create failed
inline constexpr ResultCode kResultNoMemory = 28003;         // an allocation failed
inline constexpr ResultCode kResultWriteFailed = 28004;      // a write took fewer bytes
inline constexpr ResultCode kResultUnknown28005 = 28005;     // known to the shell, never set
inline constexpr ResultCode kResultProgramStart = 28007;     // shell: program could not start
inline constexpr ResultCode kResultBadArgument = 28008;      // options, list kind, key set-up
inline constexpr ResultCode kResultUnknown28009 = 28009;     // known to the shell, never set
inline constexpr ResultCode kResultMethodUnknown = 28048;    // method not defined for version
inline constexpr ResultCode kResultTargetIsArchive = 28058;  // entry would overwrite the archive
inline constexpr ResultCode kResultWrongPassword = 28062;    // encrypted entry failed its CRC
inline constexpr ResultCode kResultCrcError = 28063;         // entry data failed its CRC
inline constexpr ResultCode kResultUnsupported = 28064;      // format version, encryption kind
inline constexpr ResultCode kResultOpUnsupported = 28066;    // operation not supported
inline constexpr ResultCode kResultBadData = 28080;          // header CRC, corrupt packed data
inline constexpr ResultCode kResultUnknown28082 = 28082;     // known to the shell, never set
inline constexpr ResultCode kResultNotArchive = 28089;       // no main block found
inline constexpr ResultCode kResultAuthMalformed = 28117;    // authenticity block malformed
inline constexpr ResultCode kResultAuthMismatch = 28118;     // archive differs from signed one
inline constexpr ResultCode kResultAuthTooLong = 28125;      // certificate/signature too long
inline constexpr ResultCode kResultAuthKeyFailed = 28127;    // RSA step failed
inline constexpr ResultCode kResultContinuedEntry = 28148;   // continuation in first volume
inline constexpr ResultCode kResultNoVolumePrompt = 28149;   // next volume missing, cannot ask
// Our own: a symbolic link entry whose target is absolute or leads out of the target folder
// was not made. The run goes on; the entry is reported through OnEntryDone.
inline constexpr ResultCode kResultLinkRefused = 28190;

}  // namespace vlr
