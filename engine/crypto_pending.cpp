// Encryption and authenticity are not built into this reader yet: encrypted headers and
// entries and signed archives are reported as not supported (28064). This file goes away
// when engine/encryption.cpp and engine/authenticity.cpp provide the functions of
// engine/crypto_hooks.h.
#include "engine/crypto_hooks.h"

namespace vlr::engine {

bool DecryptHeader(ReaderCore& reader, u8*, u32, bool) {
  reader.result = kResultUnsupported;
  return false;
}

bool SetupEntryKey(ReaderCore& reader, const EntryRecord&, bool) {
  reader.result = kResultUnsupported;
  return false;
}

void DecryptPacked(ReaderCore& reader, u8*, u32) { reader.result = kResultUnsupported; }

void ReleaseEntryKey(ReaderCore&) {}

int VerifyAuthenticity(ReaderCore& reader, const char*, u64) {
  reader.result = kResultUnsupported;
  return 0;
}

}  // namespace vlr::engine
