// Header and entry decryption with the password prompts of the reader.
#include "engine/encryption.h"

#include <cstring>

#include "common/path.h"
#include "common/text.h"

namespace vlr::engine {
using namespace format;

namespace {

// Calls a password slot with the previous input; false when it is not installed or
// answers 0. The output buffer is always left terminated.
bool AskPassword(const CallbackSlot<PasswordFn>& slot, const char* previous, char* input,
                 const char* name) {
  if (slot.fn == nullptr) return false;
  const i32 answer = slot.fn(slot.user, previous, input, name);
  // The callback may fill the whole buffer, so the last byte is forced to NUL even when the answer
  // is 0; input must therefore hold kPathSize bytes.
  input[kPathSize - 1] = '\0';
  return answer != 0;
}

}  // namespace

// The Blowfish key is the 16-byte MD5 digest of the password. A wrong password still returns true
// here and shows only when ReadBlockHeader compares the header CRC.
bool DecryptWithHeaderPassword(const char* password, u8* buffer, u32 length) {
  std::size_t used = TextLength(password);
  if (used > kHeaderKeyPasswordBytes) used = kHeaderKeyPasswordBytes;
  u8 key[16];
  const bool keyed = crypto::DigestOf(crypto::HashKind::Md5, password, used, key) == 16;
  crypto::Blowfish cipher;
  const bool ok = keyed && cipher.SetKey(key);
  crypto::Wipe(key, sizeof key);
  if (!ok) return false;
  // Rounds up to whole blocks: 13 bytes give (13 + 7) / 8 = 2 blocks, so 16 bytes of the buffer
  // are rewritten.
  cipher.Decrypt(buffer, (length + crypto::Blowfish::kBlock - 1) / crypto::Blowfish::kBlock);
  cipher.Clear();
  return true;
}

bool Encryption::DecryptHeader(u8* buffer, u32 length, bool repeated, const char* archivePath) {
  // A password already in force is reused for later headers without a prompt, until a caller
  // passes repeated.
  if (pw_.header[0] == '\0' || repeated) {
    char previous[kPathSize];
    // The callback writes its answer into headerInput, so the earlier text is copied out first to
    // be passed separately.
    std::memcpy(previous, pw_.headerInput, kPathSize);
    const bool answered =
        callbacks_ != nullptr &&
        AskPassword(callbacks_->onDirectoryPassword, previous, pw_.headerInput,
                    FileNamePart(archivePath != nullptr ? archivePath : ""));
    crypto::Wipe(previous, sizeof previous);
    if (!answered) {
      Fail(kResultUserAbort);
      return false;
    }
    // Copied only after an answer, so a cancelled prompt leaves the password in force unchanged.
    std::memcpy(pw_.header, pw_.headerInput, kPathSize);
  }
  if (!DecryptWithHeaderPassword(pw_.header, buffer, length)) {
    Fail(kResultNoMemory);
    return false;
  }
  return true;
}

// Needs a non-null entryKey_, which receives the key schedule that DecryptPacked uses later.
bool Encryption::SetupEntryKey(u32 encryption, const char* entryName, bool repeated) {
  if (encryption != kEncryptionAes128 && encryption != kEncryptionAes256) {
    Fail(kResultUnsupported);
    return false;
  }
  if (pw_.entry[0] == '\0' || repeated) {
    char previous[kPathSize];
    std::memcpy(previous, pw_.entryInput, kPathSize);
    // Unlike the header prompt, this one starts from a wiped input buffer; the earlier text
    // reaches the callback only through previous.
    crypto::Wipe(pw_.entryInput, kPathSize);
    char name[kPathSize];
    CopyFileNamePart(entryName != nullptr ? entryName : "", name, sizeof name);
    const bool answered = callbacks_ != nullptr &&
                          AskPassword(callbacks_->onFilePassword, previous,
                                      pw_.entryInput, name);
    crypto::Wipe(previous, sizeof previous);
    if (!answered) {
      Fail(kResultUserAbort);
      return false;
    }
    std::memcpy(pw_.entry, pw_.entryInput, kPathSize);
  }
  u8 key[32];
  const bool aes128 = encryption == kEncryptionAes128;
  // The digest length matches the key size, 16 bytes from MD5 or 32 from SHA-256, and the password
  // is hashed uncut.
  const std::size_t keyBytes = crypto::DigestOf(
      aes128 ? crypto::HashKind::Md5 : crypto::HashKind::Sha256, pw_.entry,
      TextLength(pw_.entry), key);
  const bool ok = keyBytes == (aes128 ? 16u : 32u) &&
                  entryKey_->SetKey(key, keyBytes, /*decrypt=*/true);
  crypto::Wipe(key, sizeof key);
  if (!ok) {
    Fail(kResultBadArgument);
    return false;
  }
  return true;
}

void Encryption::DecryptPacked(u32 encryption, u8* bytes, u32 count) {
  if (encryption != kEncryptionAes128 && encryption != kEncryptionAes256) {
    Fail(kResultUnsupported);
    return;
  }
  if (entryKey_ == nullptr) return;  // no key was set up: the CRC check fails the entry
  // A count of 20 becomes (20 + 15) / 16 = 2 blocks, so 32 bytes are rewritten. ECB carries no
  // state between calls, but each piece must start on a 16-byte boundary of the packed data.
  entryKey_->Process(bytes, (count + crypto::AesEcb::kBlock - 1) / crypto::AesEcb::kBlock);
}

// Emptying the passwords in force makes the next header or entry prompt again.
void Encryption::Clear() {
  crypto::Wipe(pw_.entryInput, kPathSize);
  crypto::Wipe(pw_.entry, kPathSize);
  crypto::Wipe(pw_.headerInput, kPathSize);
  crypto::Wipe(pw_.header, kPathSize);
  if (entryKey_ != nullptr) entryKey_->Clear();
}

}  // namespace vlr::engine
