// The reader's calls into encryption and authenticity (engine/crypto_hooks.h), over the
// reader's state: its password buffers, callbacks and result code, the key of the current
// encrypted entry, and the verification results.
#include "engine/crypto_hooks.h"

#include <new>

#include "common/crypto.h"
#include "common/text.h"
#include "engine/authenticity.h"
#include "engine/encryption.h"

namespace vlr::engine {

// The AES key of the current encrypted entry; its schedule is wiped when it is released.
struct EntryKey {
  crypto::AesEcb aes;
};

namespace {

Encryption EncryptionOf(ReaderCore& reader, crypto::AesEcb* key) {
  ReaderState& st = reader.st;
  return Encryption({st.entryPasswordInput, st.entryPassword, st.headerPasswordInput,
                     st.headerPassword},
                    &reader.callbacks, &reader.result, key);
}

}  // namespace

bool DecryptHeader(ReaderCore& reader, u8* buffer, u32 length, bool repeated) {
  return EncryptionOf(reader, nullptr).DecryptHeader(buffer, length, repeated,
                                                     reader.st.archivePath);
}

bool SetupEntryKey(ReaderCore& reader, const EntryRecord& entry, bool repeated) {
  if (reader.entryKey == nullptr) {
    reader.entryKey = new (std::nothrow) EntryKey;
    if (reader.entryKey == nullptr) {
      reader.result = kResultNoMemory;
      return false;
    }
  }
  return EncryptionOf(reader, &reader.entryKey->aes)
      .SetupEntryKey(reader.encryption, entry.name, repeated);
}

void DecryptPacked(ReaderCore& reader, u8* bytes, u32 count) {
  EncryptionOf(reader, reader.entryKey != nullptr ? &reader.entryKey->aes : nullptr)
      .DecryptPacked(reader.encryption, bytes, count);
}

void ReleaseEntryKey(ReaderCore& reader) {
  delete reader.entryKey;
  reader.entryKey = nullptr;
}

int VerifyAuthenticity(ReaderCore& reader, const char* path, u64 position) {
  ReaderState& st = reader.st;
  Verifier verifier(&reader, &reader.callbacks);
  verifier.SetLastKind(st.authHashKnown, st.authHashKind);
  AuthenticityResult out{};
  const int verified = verifier.VerifyAuthenticity(path, position, st.encryptedHeaders,
                                                   st.headerPassword, &out);
  st.authHashKnown = verifier.HaveKind();
  st.authHashKind = verifier.LastKind();
  if (verified == 1) {
    st.verified = 1;
    CopyText(st.signer, sizeof st.signer, out.signer);
    st.signingTime = out.signingTime;
  }
  return verified;
}

}  // namespace vlr::engine
