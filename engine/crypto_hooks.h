// Where the reader calls into encryption and authenticity. The block reader, the packed
// input, the extraction loop and List call these functions; their implementation lives in
// engine/crypto_hooks.cpp, over engine/encryption.h and engine/authenticity.h.
//
// Each function works on the reader's state (ReaderCore): passwords and their input
// buffers, the callbacks, the archive path, the result code, the verification results, and
// `entryKey` for the key of the current encrypted entry.
#pragma once

#include "engine/reader_core.h"

namespace vlr::engine {

// Decrypts an encrypted header of `length` bytes in place (whole 8-byte blocks, the
// buffer has room for the last one). `repeated` is true after the previous attempt failed
// its CRC, so the header password is asked again. False with 28001 when the prompt was
// cancelled or onDirectoryPassword is not installed.
bool DecryptHeader(ReaderCore& reader, u8* buffer, u32 length, bool repeated);

// Prepares the key of an encrypted entry (reader.encryption is its kind). `repeated` is
// true after the entry failed its CRC with the password in force. False with the result
// code set (28001 cancelled, 28064 unknown kind, 28008 key refused).
bool SetupEntryKey(ReaderCore& reader, const EntryRecord& entry, bool repeated);

// Decrypts `count` packed bytes in place, rounded up to whole 16-byte blocks (the buffers
// keep room for that). Sets 28064 for an unknown kind and leaves the bytes as they are.
void DecryptPacked(ReaderCore& reader, u8* bytes, u32 count);

// Wipes and frees reader.entryKey (end of a run, Close, Reset).
void ReleaseEntryKey(ReaderCore& reader);

// Checks the authenticity block at `position` of the file at `path`. 1 when authentic
// (verified, signer and signing time are then set in the state), else 0 with a code.
int VerifyAuthenticity(ReaderCore& reader, const char* path, u64 position);

}  // namespace vlr::engine
