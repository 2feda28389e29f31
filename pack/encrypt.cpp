// Header framing and entry encryption of the writer.
#include "pack/encrypt.h"

#include "common/text.h"

namespace vlr::pack {
using namespace format;

bool HeaderEncryptor::SetPassword(const char* password) {
  // Drops the previous key first, so a failed call leaves the object not ready.
  Clear();
  std::size_t used = TextLength(password);
  if (used > kHeaderKeyPasswordBytes) used = kHeaderKeyPasswordBytes;
  u8 key[16];
  ready_ = crypto::DigestOf(crypto::HashKind::Md5, password, used, key) == sizeof key &&
           cipher_.SetKey(key);
  // The key bytes on the stack are erased whether or not the key schedule was built.
  crypto::Wipe(key, sizeof key);
  return ready_;
}

bool EntryEncryptor::Setup(u32 kind, const char* password) {
  Clear();
  if (kind != kEncryptionAes128 && kind != kEncryptionAes256) return false;
  u8 key[32];
  const bool aes128 = kind == kEncryptionAes128;
  const std::size_t keyBytes =
      crypto::DigestOf(aes128 ? crypto::HashKind::Md5 : crypto::HashKind::Sha256, password,
                       TextLength(password), key);
  // The digest length must match the key size of the kind, 16 or 32 bytes. kind_ is set only after
  // success and otherwise stays 0 from Clear.
  const bool ok = keyBytes == (aes128 ? 16u : 32u) && key_.SetKey(key, keyBytes, false);
  crypto::Wipe(key, sizeof key);
  if (ok) kind_ = kind;
  return ok;
}

}  // namespace vlr::pack
