// The cryptography backend of the Windows module: the system's CNG (bcrypt.dll) for the
// digests, AES and the raw RSA public operation, and our own Blowfish, which CNG lacks.
//
// bcrypt.dll is loaded on first use from the system folder alone (never from the folder
// the module runs from, where a planted copy may lie), and its functions are looked up
// then; the module imports nothing from it at start. Algorithm handles are opened once and
// kept for the life of the process. The writing side (key generation, private keys,
// random bytes) is not part of the module and is not built here: using it fails the link.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "common/blowfish.h"
#include "common/crypto.h"
#include "common/rsa_public.h"

namespace vlr::crypto {
namespace {

// Runs digests and AES in ECB, Blowfish on single blocks, and the RSA power x^e mod n. Digest,
// AesEcb and RsaPublic reach the system through AlgorithmHandle, which has Library fill one shared
// function table, g_cng, and then opens the provider. A live hash or key handle therefore proves
// the table is filled, and the later calls go through g_cng without checking it again. Without the
// system library a digest or an AES key reports failure when it is set up, while RsaPublic turns
// to its own arithmetic and Blowfish is unaffected. Start comes before Update and Finish, and
// SetKey before processing; otherwise those calls do nothing.
struct Cng {
  decltype(&BCryptOpenAlgorithmProvider) open;
  decltype(&BCryptCreateHash) createHash;
  decltype(&BCryptHashData) hashData;
  decltype(&BCryptFinishHash) finishHash;
  decltype(&BCryptDestroyHash) destroyHash;
  decltype(&BCryptSetProperty) setProperty;
  decltype(&BCryptGenerateSymmetricKey) symmetricKey;
  decltype(&BCryptImportKeyPair) importKeyPair;
  decltype(&BCryptEncrypt) encrypt;
  decltype(&BCryptDecrypt) decrypt;
  decltype(&BCryptDestroyKey) destroyKey;
  BCRYPT_ALG_HANDLE algorithms[5];  // MD5, SHA-256, SHA-512, AES (ECB), RSA
  bool tried, loaded;
};
Cng g_cng;  // zeroed: an ordinary global, not stored in the file

// F is deduced from the table field, so each pointer gets the signature declared in bcrypt.h. A
// missing export stores null and returns false.
template <typename F>
bool Resolve(HMODULE dll, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return *out != nullptr;
}

const Cng* Library() {
  Cng& c = g_cng;
  if (c.tried) return c.loaded ? &c : nullptr;
  // Set before the load is attempted, so a failure is remembered and later calls return null at
  // once instead of loading again.
  c.tried = true;
  HMODULE dll = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dll == nullptr) return nullptr;
  // All or nothing: the chain stops at the first missing function and loaded stays false, so
  // callers never get a partly filled table.
  c.loaded = Resolve(dll, "BCryptOpenAlgorithmProvider", &c.open) &&
             Resolve(dll, "BCryptCreateHash", &c.createHash) &&
             Resolve(dll, "BCryptHashData", &c.hashData) &&
             Resolve(dll, "BCryptFinishHash", &c.finishHash) &&
             Resolve(dll, "BCryptDestroyHash", &c.destroyHash) &&
             Resolve(dll, "BCryptSetProperty", &c.setProperty) &&
             Resolve(dll, "BCryptGenerateSymmetricKey", &c.symmetricKey) &&
             Resolve(dll, "BCryptImportKeyPair", &c.importKeyPair) &&
             Resolve(dll, "BCryptEncrypt", &c.encrypt) &&
             Resolve(dll, "BCryptDecrypt", &c.decrypt) &&
             Resolve(dll, "BCryptDestroyKey", &c.destroyKey);
  return c.loaded ? &c : nullptr;
}

// The values index both g_cng.algorithms and kNames, so the three must keep the same order and
// length.
enum Algorithm { kMd5, kSha256, kSha512, kAes, kRsa };

BCRYPT_ALG_HANDLE AlgorithmHandle(Algorithm which) {
  const Cng* c = Library();
  if (c == nullptr) return nullptr;
  // A reference into the shared table, so the assignment at the end caches the handle. A failed
  // open leaves the slot null and is tried again on the next request.
  BCRYPT_ALG_HANDLE& handle = g_cng.algorithms[which];
  if (handle != nullptr) return handle;
  static const wchar_t* const kNames[] = {BCRYPT_MD5_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                          BCRYPT_SHA512_ALGORITHM, BCRYPT_AES_ALGORITHM,
                                          BCRYPT_RSA_ALGORITHM};
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (c->open(&opened, kNames[which], nullptr, 0) < 0) return nullptr;
  // CNG's AES starts in CBC mode. The mode is set on the provider, before any key is made, because
  // keys take it over from there; the size is in bytes and includes the final NUL.
  if (which == kAes) {
    static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
    if (c->setProperty(opened, BCRYPT_CHAINING_MODE,
                       reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kEcb)), sizeof kEcb,
                       0) < 0) {
      return nullptr;
    }
  }
  // Stored only once fully set up, so a cached AES handle is known to be in ECB mode.
  handle = opened;
  return handle;
}

// Moves the caller's own pointer and length: 00 00 01 00 01 with n = 5 becomes 01 00 01 with n =
// 3. A number that is all zeros ends with length 0.
void StripZeros(const u8*& p, std::size_t& n) {
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
}

}  // namespace

void Wipe(void* data, std::size_t count) {
  // Unlike a plain memset, this is not optimized away when the buffer is about to go out of use.
  if (data != nullptr && count > 0) SecureZeroMemory(data, count);
}

// ---- Digests ----------------------------------------------------------------------------
Digest::~Digest() {
  if (ctx_ != nullptr) g_cng.destroyHash(ctx_);
}

// May be called again at any time: an unfinished hash is dropped first. On failure ctx_ stays
// null, so Update ignores data and Finish returns 0.
bool Digest::Start(HashKind kind) {
  if (ctx_ != nullptr) g_cng.destroyHash(ctx_);
  ctx_ = nullptr;
  kind_ = kind;
  const Algorithm which = kind == HashKind::Md5 ? kMd5 : kind == HashKind::Sha256 ? kSha256
                                                                                    : kSha512;
  BCRYPT_ALG_HANDLE algorithm = AlgorithmHandle(which);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The null buffer of size 0 makes CNG allocate the hash object itself, and the null secret asks
  // for a plain hash, not an HMAC.
  if (algorithm == nullptr || g_cng.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0)
    return false;
  ctx_ = hash;
  return true;
}

void Digest::Update(const void* data, std::size_t count) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (ctx_ != nullptr && count > 0) {
    // CNG takes a 32-bit length, so larger data goes in pieces of 1 GiB: 2.5 GiB is fed as 1, 1
    // and 0.5. The split does not change the digest.
    const ULONG step = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    g_cng.hashData(ctx_, bytes, step, 0);
    bytes += step;
    count -= step;
  }
}

// The caller's buffer must hold DigestSize of the kind given to Start. The handle is released
// whether or not the call succeeds, so a second Finish returns 0 until the next Start.
std::size_t Digest::Finish(u8* out) {
  if (ctx_ == nullptr) return 0;
  const std::size_t size = DigestSize(kind_);
  const bool ok = g_cng.finishHash(ctx_, out, static_cast<ULONG>(size), 0) >= 0;
  g_cng.destroyHash(ctx_);
  ctx_ = nullptr;
  return ok ? size : 0;
}

std::size_t DigestOf(HashKind kind, const void* data, std::size_t count, u8* out) {
  Digest digest;
  if (!digest.Start(kind)) return 0;
  digest.Update(data, count);
  return digest.Finish(out);
}

// ---- AES, ECB ---------------------------------------------------------------------------
namespace {

// A CNG key works in both directions, so the one chosen in SetKey is kept beside it for Process.
struct AesKey {
  BCRYPT_KEY_HANDLE handle;
  bool decrypt;
};

}  // namespace

bool AesEcb::SetKey(const u8* key, std::size_t keyBytes, bool decrypt) {
  // Comes before the length check, so a refused key also leaves no earlier key in place.
  Clear();
  if (keyBytes != 16 && keyBytes != 32) return false;
  BCRYPT_ALG_HANDLE algorithm = AlgorithmHandle(kAes);
  if (algorithm == nullptr) return false;
  auto* k = new (std::nothrow) AesKey{nullptr, decrypt};
  if (k == nullptr) return false;
  if (g_cng.symmetricKey(algorithm, &k->handle, nullptr, 0, const_cast<PUCHAR>(key),
                         static_cast<ULONG>(keyBytes), 0) < 0) {
    delete k;
    return false;
  }
  // Assigned only after the key exists, so a non-null ctx_ means a usable handle.
  ctx_ = k;
  return true;
}

void AesEcb::Process(u8* data, std::size_t blocks) {
  auto* k = static_cast<AesKey*>(ctx_);
  if (k == nullptr) return;
  // Keeps the byte count within ULONG. 150000 blocks go as 65536, 65536 and 18928; ECB blocks are
  // independent, so the cuts do not affect the result.
  constexpr std::size_t kStep = 0x10000;  // blocks per call
  while (blocks > 0) {
    const std::size_t step = blocks < kStep ? blocks : kStep;
    const ULONG bytes = static_cast<ULONG>(step * kBlock);
    ULONG done = 0;
    if (k->decrypt) {
      // Input and output are the same buffer. There is no IV in ECB, and flags of 0 mean no
      // padding, so the length must be whole blocks.
      g_cng.decrypt(k->handle, data, bytes, nullptr, nullptr, 0, data, bytes, &done, 0);
    } else {
      g_cng.encrypt(k->handle, data, bytes, nullptr, nullptr, 0, data, bytes, &done, 0);
    }
    data += bytes;
    blocks -= step;
  }
}

void AesEcb::Clear() {
  auto* k = static_cast<AesKey*>(ctx_);
  if (k != nullptr) {
    g_cng.destroyKey(k->handle);  // the system wipes its key schedule
    delete k;
  }
  ctx_ = nullptr;
}

// ---- Blowfish ---------------------------------------------------------------------------
namespace {

// Works in place on both directions' behalf. The bytes 01 02 03 04 load as left = 0x04030201, and
// the words are stored back in the same order; memcpy lets data have any alignment.
void BlowfishBlocks(void* schedule, u8* data, std::size_t blocks, bool decrypt) {
  auto* k = static_cast<BlowfishSchedule*>(schedule);
  if (k == nullptr) return;
  for (std::size_t i = 0; i < blocks; ++i, data += Blowfish::kBlock) {
    u32 left, right;
    std::memcpy(&left, data, 4);  // little-endian words on this processor
    std::memcpy(&right, data + 4, 4);
    if (decrypt) {
      BlowfishDecryptWords(*k, &left, &right);
    } else {
      BlowfishEncryptWords(*k, &left, &right);
    }
    std::memcpy(data, &left, 4);
    std::memcpy(data + 4, &right, 4);
  }
}

}  // namespace

bool Blowfish::SetKey(const u8* key16) {
  // An existing schedule is reused and overwritten, so changing the key allocates nothing.
  if (schedule_ == nullptr) schedule_ = new (std::nothrow) BlowfishSchedule;
  if (schedule_ == nullptr) return false;
  BlowfishSetKey(static_cast<BlowfishSchedule*>(schedule_), key16, kKeyBytes);
  return true;
}

void Blowfish::Decrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, true);
}

void Blowfish::Encrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, false);
}

void Blowfish::Clear() {
  if (schedule_ != nullptr) {
    // Must precede the delete, or the expanded key would remain in freed heap memory.
    Wipe(schedule_, sizeof(BlowfishSchedule));
    delete static_cast<BlowfishSchedule*>(schedule_);
  }
  schedule_ = nullptr;
}

// ---- RSA --------------------------------------------------------------------------------
bool RsaPublic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
               std::size_t exponentBytes, const u8* input, std::size_t inputBytes, u8* out,
               std::size_t outBytes) {
  constexpr std::size_t kMaxBytes = 512;  // 4096 bits
  StripZeros(modulus, modulusBytes);
  StripZeros(exponent, exponentBytes);
  StripZeros(input, inputBytes);
  // RSA needs input < modulus. With leading zeros gone, a shorter number is the smaller one, and
  // at equal lengths memcmp compares big-endian numbers correctly; without the stripping neither
  // would hold.
  if (modulusBytes == 0 || modulusBytes > kMaxBytes || exponentBytes > kMaxBytes ||
      inputBytes > modulusBytes ||
      (inputBytes == modulusBytes && std::memcmp(input, modulus, modulusBytes) >= 0)) {
    return false;
  }
  BCRYPT_ALG_HANDLE algorithm = AlgorithmHandle(kRsa);
  if (algorithm == nullptr) {
    return RsaPublicByArithmetic(modulus, modulusBytes, exponent, exponentBytes, input,
                                 inputBytes, out, outBytes);
  }
  static const u8 kZero = 0;
  if (exponentBytes == 0) {  // x ^ 0 is 1
    exponent = &kZero;
    exponentBytes = 1;
  }
  // BCRYPT_RSAKEY_BLOB, then the exponent and the modulus, big-endian.
  u8 blob[sizeof(BCRYPT_RSAKEY_BLOB) + 2 * kMaxBytes];
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // Counted in whole bytes of the stripped modulus, so 128 bytes give 1024 even if the top bits
  // are zero.
  header.BitLength = static_cast<ULONG>(modulusBytes * 8);
  header.cbPublicExp = static_cast<ULONG>(exponentBytes);
  header.cbModulus = static_cast<ULONG>(modulusBytes);
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, exponent, exponentBytes);
  std::memcpy(blob + sizeof header + exponentBytes, modulus, modulusBytes);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (g_cng.importKeyPair(algorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key, blob,
                          static_cast<ULONG>(sizeof header + exponentBytes + modulusBytes),
                          0) < 0) {
    // A key the system will not take (moduli below 512 bits, say): computed here.
    return RsaPublicByArithmetic(modulus, modulusBytes, exponent, exponentBytes, input,
                                 inputBytes, out, outBytes);
  }
  u8 x[kMaxBytes];
  u8 y[kMaxBytes];
  // Unpadded RSA takes input exactly as long as the modulus, so it is right-aligned behind zeros:
  // 3 bytes under a 128-byte modulus get 125 zeros in front.
  std::memset(x, 0, modulusBytes - inputBytes);
  std::memcpy(x + (modulusBytes - inputBytes), input, inputBytes);
  ULONG done = 0;
  const NTSTATUS status = g_cng.encrypt(key, x, static_cast<ULONG>(modulusBytes), nullptr,
                                        nullptr, 0, y, static_cast<ULONG>(modulusBytes), &done,
                                        BCRYPT_PAD_NONE);
  // Released before the status is examined, so none of the returns below has to do it.
  g_cng.destroyKey(key);
  // Some systems' CNG (Wine's among them) has no raw RSA operation: it is computed here.
  constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
  constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
  // Only these two codes lead to the arithmetic; any other failure makes the function return
  // false. The fallback reads the caller's input, so x can be wiped first.
  if (status == kNotImplemented || status == kNotSupported) {
    Wipe(x, sizeof x);
    return RsaPublicByArithmetic(modulus, modulusBytes, exponent, exponentBytes, input,
                                 inputBytes, out, outBytes);
  }
  bool ok = status >= 0 && done <= modulusBytes;
  if (ok) {
    // The result, right-aligned in done bytes, goes right-aligned into outBytes.
    const u8* result = y;
    std::size_t count = done;
    StripZeros(result, count);
    // Leading zeros do not count against outBytes: a 128-byte result starting with one zero fits
    // in 127 bytes. If the value is too large, out is left untouched; a result of 0 fills it with
    // zeros.
    ok = count <= outBytes;
    if (ok) {
      std::memset(out, 0, outBytes - count);
      std::memmove(out + (outBytes - count), result, count);
    }
  }
  Wipe(x, sizeof x);
  Wipe(y, sizeof y);
  return ok;
}

}  // namespace vlr::crypto
