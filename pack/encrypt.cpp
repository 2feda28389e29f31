// Header framing and entry encryption of the writer.
#include "pack/encrypt.h"

#include <cstring>

#include "common/text.h"

namespace vlr::pack {
using namespace format;

bool HeaderEncryptor::SetPassword(const char* password) {
  Clear();
  std::size_t used = TextLength(password);
  if (used > kHeaderKeyPasswordBytes) used = kHeaderKeyPasswordBytes;
  u8 key[16];
  ready_ = crypto::DigestOf(crypto::HashKind::Md5, password, used, key) == sizeof key &&
           cipher_.SetKey(key);
  crypto::Wipe(key, sizeof key);
  return ready_;
}

std::size_t HeaderEncryptor::Frame(const u8* header, std::size_t size, u8* out,
                                   std::size_t outSize) {
  const std::size_t framed = FramedSize(size);
  if (!ready_ || framed > outSize || framed - 2 > 0xFFFF) return 0;
  const std::size_t length = framed - 2;
  out[0] = static_cast<u8>(length);
  out[1] = static_cast<u8>(length >> 8);
  std::memcpy(out + 2, header, size);
  std::memset(out + 2 + size, 0, length - size);
  cipher_.Encrypt(out + 2, length / crypto::Blowfish::kBlock);
  return framed;
}

bool EntryEncryptor::Setup(u32 kind, const char* password) {
  Clear();
  if (kind != kEncryptionAes128 && kind != kEncryptionAes256) return false;
  u8 key[32];
  const bool aes128 = kind == kEncryptionAes128;
  const std::size_t keyBytes =
      crypto::DigestOf(aes128 ? crypto::HashKind::Md5 : crypto::HashKind::Sha256, password,
                       TextLength(password), key);
  const bool ok = keyBytes == (aes128 ? 16u : 32u) && key_.SetKey(key, keyBytes, false);
  crypto::Wipe(key, sizeof key);
  return ok;
}

}  // namespace vlr::pack
