// The cryptography backend over BearSSL, with Blowfish from mbed TLS; both are linked
// statically, so that the module needs no cryptographic library on the machine it runs on.
//
// BearSSL gives the digests, AES, the RSA operations, key generation, the PKCS #8 and PEM
// codings and the system's random seed in about 20 KB of module code; it has no Blowfish,
// which comes from mbed TLS's Blowfish module alone (about 7 KB; the rest of that library
// stays out of the link). Taking everything from mbed TLS would add about 115 KB: its
// static archive is not built for section garbage collection, so its big-number module
// brings the whole message-digest layer along.
//
// AES uses the AES-NI code where the processor has it and the constant-time 64-bit code
// elsewhere. BearSSL offers the block cipher through its CBC interface only, which is ECB
// for a single block with a zero IV; for many blocks the decryption undoes the chaining
// with a copy of the ciphertext (plain = D(c[i]) = cbc[i] ^ c[i-1]).
//
// mbed TLS reads a Blowfish block as two big-endian words, our blocks hold little-endian
// words, so each half is reversed around the call.
//
// The RSA public operation takes the modulus without leading zeros and an input exactly as
// long; it refuses an even modulus, which no RSA key has. Private-key operations use the
// CRT form, in constant time.
#include <bearssl.h>
#include <mbedtls/blowfish.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <new>

#include "common/crypto.h"

namespace vlr::crypto {
namespace {

constexpr unsigned kMaxRsaBits = 4096;  // the largest key the library handles
constexpr std::size_t kMaxRsaBytes = kMaxRsaBits / 8;

const br_hash_class* HashOf(HashKind kind) {
  switch (kind) {
    case HashKind::Md5: return &br_md5_vtable;
    case HashKind::Sha256: return &br_sha256_vtable;
    case HashKind::Sha512: return &br_sha512_vtable;
  }
  return nullptr;
}

// Skips leading zero bytes of a big-endian number.
void StripZeros(const u8*& p, std::size_t& n) {
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
}

// Compares two big-endian numbers without leading zeros.
int CompareNumbers(const u8* a, std::size_t an, const u8* b, std::size_t bn) {
  if (an != bn) return an < bn ? -1 : 1;
  return std::memcmp(a, b, an);
}

// Writes the big-endian number (no leading zeros) right-aligned in size bytes; false when
// it does not fit.
bool PutNumber(const u8* number, std::size_t count, u8* out, std::size_t size) {
  StripZeros(number, count);
  if (count > size) return false;
  std::memset(out, 0, size - count);
  std::memcpy(out + (size - count), number, count);
  return true;
}

// A deterministic generator seeded from the system's entropy source; false without one.
bool SeedGenerator(br_hmac_drbg_context* drbg) {
  br_hmac_drbg_init(drbg, &br_sha256_vtable, nullptr, 0);
  br_prng_seeder seeder = br_prng_seeder_system(nullptr);
  return seeder != nullptr && seeder(&drbg->vtable) != 0;
}

}  // namespace

void Wipe(void* data, std::size_t count) {
  if (data != nullptr && count > 0) mbedtls_platform_zeroize(data, count);
}

// ---- Digests ----------------------------------------------------------------------------
namespace {

void FreeDigest(void* ctx) {
  Wipe(ctx, sizeof(br_hash_compat_context));
  delete static_cast<br_hash_compat_context*>(ctx);
}

}  // namespace

Digest::~Digest() { FreeDigest(ctx_); }

bool Digest::Start(HashKind kind) {
  FreeDigest(ctx_);
  ctx_ = nullptr;
  kind_ = kind;
  const br_hash_class* hash = HashOf(kind);
  if (hash == nullptr) return false;
  auto* ctx = new (std::nothrow) br_hash_compat_context;
  if (ctx == nullptr) return false;
  hash->init(&ctx->vtable);
  ctx_ = ctx;
  return true;
}

void Digest::Update(const void* data, std::size_t count) {
  auto* ctx = static_cast<br_hash_compat_context*>(ctx_);
  if (ctx != nullptr && count > 0) ctx->vtable->update(&ctx->vtable, data, count);
}

std::size_t Digest::Finish(u8* out) {
  auto* ctx = static_cast<br_hash_compat_context*>(ctx_);
  if (ctx == nullptr) return 0;
  ctx->vtable->out(&ctx->vtable, out);
  FreeDigest(ctx);
  ctx_ = nullptr;
  return DigestSize(kind_);
}

std::size_t DigestOf(HashKind kind, const void* data, std::size_t count, u8* out) {
  Digest digest;
  if (!digest.Start(kind)) return 0;
  digest.Update(data, count);
  return digest.Finish(out);
}

// ---- AES --------------------------------------------------------------------------------
namespace {

struct AesKeys {
  bool decrypt;
  union {
    br_aes_gen_cbcdec_keys dec;
    br_aes_gen_cbcenc_keys enc;
  };
};

const br_block_cbcdec_class* AesDecryption() {
  const br_block_cbcdec_class* fast = br_aes_x86ni_cbcdec_get_vtable();
  return fast != nullptr ? fast : &br_aes_ct64_cbcdec_vtable;
}

const br_block_cbcenc_class* AesEncryption() {
  const br_block_cbcenc_class* fast = br_aes_x86ni_cbcenc_get_vtable();
  return fast != nullptr ? fast : &br_aes_ct64_cbcenc_vtable;
}

}  // namespace

bool AesEcb::SetKey(const u8* key, std::size_t keyBytes, bool decrypt) {
  Clear();
  if (keyBytes != 16 && keyBytes != 32) return false;
  auto* keys = new (std::nothrow) AesKeys;
  if (keys == nullptr) return false;
  keys->decrypt = decrypt;
  if (decrypt) {
    keys->dec.vtable = AesDecryption();
    keys->dec.vtable->init(&keys->dec.vtable, key, keyBytes);
  } else {
    keys->enc.vtable = AesEncryption();
    keys->enc.vtable->init(&keys->enc.vtable, key, keyBytes);
  }
  ctx_ = keys;
  return true;
}

void AesEcb::Process(u8* data, std::size_t blocks) {
  auto* keys = static_cast<AesKeys*>(ctx_);
  if (keys == nullptr) return;
  if (!keys->decrypt) {
    // Each block by itself: CBC with a zero IV is one ECB block.
    for (std::size_t i = 0; i < blocks; ++i, data += kBlock) {
      u8 iv[kBlock] = {};
      keys->enc.vtable->run(&keys->enc.vtable, iv, data, kBlock);
    }
    return;
  }
  constexpr std::size_t kStepBlocks = 256;
  u8 cipher[kStepBlocks * kBlock];
  while (blocks > 0) {
    const std::size_t step = blocks < kStepBlocks ? blocks : kStepBlocks;
    const std::size_t bytes = step * kBlock;
    std::memcpy(cipher, data, bytes);
    u8 iv[kBlock] = {};
    keys->dec.vtable->run(&keys->dec.vtable, iv, data, bytes);
    for (std::size_t i = kBlock; i < bytes; ++i) data[i] ^= cipher[i - kBlock];
    data += bytes;
    blocks -= step;
  }
}

void AesEcb::Clear() {
  auto* keys = static_cast<AesKeys*>(ctx_);
  if (keys != nullptr) {
    Wipe(keys, sizeof *keys);
    delete keys;
  }
  ctx_ = nullptr;
}

// ---- Blowfish ---------------------------------------------------------------------------
namespace {

// Reverses the bytes of each 32-bit half: our little-endian words become the big-endian
// words the library reads, and back.
void SwapHalves(u8* block) {
  for (int half = 0; half < 8; half += 4) {
    u8 t = block[half];
    block[half] = block[half + 3];
    block[half + 3] = t;
    t = block[half + 1];
    block[half + 1] = block[half + 2];
    block[half + 2] = t;
  }
}

void BlowfishBlocks(void* schedule, u8* data, std::size_t blocks, int mode) {
  auto* ctx = static_cast<mbedtls_blowfish_context*>(schedule);
  if (ctx == nullptr) return;
  for (std::size_t i = 0; i < blocks; ++i, data += Blowfish::kBlock) {
    SwapHalves(data);
    mbedtls_blowfish_crypt_ecb(ctx, mode, data, data);
    SwapHalves(data);
  }
}

}  // namespace

bool Blowfish::SetKey(const u8* key16) {
  if (schedule_ == nullptr) {
    auto* ctx = new (std::nothrow) mbedtls_blowfish_context;
    if (ctx == nullptr) return false;
    mbedtls_blowfish_init(ctx);
    schedule_ = ctx;
  }
  return mbedtls_blowfish_setkey(static_cast<mbedtls_blowfish_context*>(schedule_), key16,
                                 kKeyBytes * 8) == 0;
}

void Blowfish::Decrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, MBEDTLS_BLOWFISH_DECRYPT);
}

void Blowfish::Encrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, MBEDTLS_BLOWFISH_ENCRYPT);
}

void Blowfish::Clear() {
  auto* ctx = static_cast<mbedtls_blowfish_context*>(schedule_);
  if (ctx != nullptr) {
    mbedtls_blowfish_free(ctx);  // wipes the schedule
    delete ctx;
  }
  schedule_ = nullptr;
}

// ---- RSA --------------------------------------------------------------------------------
bool RsaPublic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
               std::size_t exponentBytes, const u8* input, std::size_t inputBytes, u8* out,
               std::size_t outBytes) {
  StripZeros(modulus, modulusBytes);
  StripZeros(exponent, exponentBytes);
  StripZeros(input, inputBytes);
  if (modulusBytes == 0 || modulusBytes > kMaxRsaBytes ||
      CompareNumbers(input, inputBytes, modulus, modulusBytes) >= 0) {
    return false;
  }
  // x ^ 0 is 1 for every x, which the library does not compute with an empty exponent.
  static const u8 kZero = 0;
  if (exponentBytes == 0) {
    exponent = &kZero;
    exponentBytes = 1;
  }
  u8 x[kMaxRsaBytes];
  std::memset(x, 0, modulusBytes - inputBytes);
  std::memcpy(x + (modulusBytes - inputBytes), input, inputBytes);
  br_rsa_public_key key{const_cast<u8*>(modulus), modulusBytes, const_cast<u8*>(exponent),
                        exponentBytes};
  const bool ok = br_rsa_i31_public(x, modulusBytes, &key) == 1 &&
                  PutNumber(x, modulusBytes, out, outBytes);
  Wipe(x, modulusBytes);
  return ok;
}

namespace {

// A key pair: the private numbers (p, q, dp, dq, iq) and the public ones (n, e) in the
// buffers below, which the library's key records point into, and the private exponent d,
// which PKCS #8 carries as well.
struct RsaKeyData {
  br_rsa_private_key sk;
  br_rsa_public_key pk;
  u8 privateBuffer[BR_RSA_KBUF_PRIV_SIZE(kMaxRsaBits)];
  u8 publicBuffer[BR_RSA_KBUF_PUB_SIZE(kMaxRsaBits)];
  u8 d[kMaxRsaBytes];
  std::size_t dLength;
};

RsaKeyData* KeyData(void* key) { return static_cast<RsaKeyData*>(key); }

void FreeKey(RsaKeyData* key) {
  if (key == nullptr) return;
  Wipe(key, sizeof *key);
  delete key;
}

// A DER reader over the few forms a private key uses: SEQUENCE, INTEGER, OCTET STRING and
// OBJECT IDENTIFIER, definite lengths only.
struct DerReader {
  const u8* p;
  std::size_t left;

  // The contents of the next element if its tag is `tag`; false otherwise or when the
  // length runs past the data.
  bool Next(u8 tag, const u8** contents, std::size_t* length) {
    if (left < 2 || p[0] != tag) return false;
    std::size_t n = p[1], header = 2;
    if (n & 0x80) {
      const std::size_t bytes = n & 0x7F;
      if (bytes == 0 || bytes > 3 || left < 2 + bytes) return false;
      n = 0;
      for (std::size_t i = 0; i < bytes; ++i) n = n << 8 | p[2 + i];
      header += bytes;
    }
    if (n > left - header) return false;
    *contents = p + header;
    *length = n;
    p += header + n;
    left -= header + n;
    return true;
  }

  // A non-negative INTEGER without its leading zero bytes.
  bool Number(const u8** value, std::size_t* length) {
    if (!Next(0x02, value, length) || *length == 0 || (**value & 0x80) != 0) return false;
    StripZeros(*value, *length);
    return true;
  }
};

constexpr u8 kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Copies one number into the buffer at *at (false when it would pass end) and points the
// record's field to it.
bool TakeNumber(unsigned char** field, std::size_t* length, const u8* from, std::size_t count,
                u8** at, const u8* end) {
  if (count > static_cast<std::size_t>(end - *at)) return false;
  std::memcpy(*at, from, count);
  *field = *at;
  *length = count;
  *at += count;
  return true;
}

// Fills the key from an RSAPrivateKey (PKCS #1), bare or inside a PKCS #8 PrivateKeyInfo:
// n, e, d, p, q, dp, dq and iq, each checked to fit.
bool ParsePrivateKey(const u8* der, std::size_t length, RsaKeyData* key) {
  DerReader outer{der, length};
  const u8* body;
  std::size_t bodyLength;
  if (!outer.Next(0x30, &body, &bodyLength)) return false;
  DerReader in{body, bodyLength};
  const u8* version;
  std::size_t versionLength;
  if (!in.Number(&version, &versionLength)) return false;
  if (in.left > 0 && in.p[0] == 0x30) {  // PKCS #8: the algorithm, then the PKCS #1 key
    const u8 *algorithm, *oid, *inner;
    std::size_t algorithmLength, oidLength, innerLength;
    if (!in.Next(0x30, &algorithm, &algorithmLength)) return false;
    DerReader alg{algorithm, algorithmLength};
    if (!alg.Next(0x06, &oid, &oidLength) || oidLength != sizeof kRsaEncryptionOid ||
        std::memcmp(oid, kRsaEncryptionOid, oidLength) != 0 ||
        !in.Next(0x04, &inner, &innerLength)) {
      return false;
    }
    return ParsePrivateKey(inner, innerLength, key);
  }
  const u8* numbers[8];
  std::size_t lengths[8];
  for (int i = 0; i < 8; ++i) {
    if (!in.Number(&numbers[i], &lengths[i])) return false;
  }
  // n and e go to the public buffer, p, q, dp, dq, iq to the private one, d beside them.
  const std::size_t nBytes = lengths[0];
  if (nBytes == 0 || nBytes > kMaxRsaBytes || lengths[2] > sizeof key->d) return false;
  u8* at = key->publicBuffer;
  const u8* end = key->publicBuffer + sizeof key->publicBuffer;
  if (!TakeNumber(&key->pk.n, &key->pk.nlen, numbers[0], nBytes, &at, end) ||
      !TakeNumber(&key->pk.e, &key->pk.elen, numbers[1], lengths[1], &at, end)) {
    return false;
  }
  at = key->privateBuffer;
  end = key->privateBuffer + sizeof key->privateBuffer;
  if (!TakeNumber(&key->sk.p, &key->sk.plen, numbers[3], lengths[3], &at, end) ||
      !TakeNumber(&key->sk.q, &key->sk.qlen, numbers[4], lengths[4], &at, end) ||
      !TakeNumber(&key->sk.dp, &key->sk.dplen, numbers[5], lengths[5], &at, end) ||
      !TakeNumber(&key->sk.dq, &key->sk.dqlen, numbers[6], lengths[6], &at, end) ||
      !TakeNumber(&key->sk.iq, &key->sk.iqlen, numbers[7], lengths[7], &at, end)) {
    return false;
  }
  std::memcpy(key->d, numbers[2], lengths[2]);
  key->dLength = lengths[2];
  u32 bits = static_cast<u32>(nBytes * 8);
  for (u8 top = numbers[0][0]; (top & 0x80) == 0; top = static_cast<u8>(top << 1)) --bits;
  key->sk.n_bitlen = bits;
  return key->pk.elen > 0 && key->sk.plen > 0 && key->sk.qlen > 0;
}

// Collects the decoded bytes of one PEM object.
struct DerBuffer {
  u8* data;
  std::size_t size;
  std::size_t length;
  bool overflow;
};

void AppendDer(void* context, const void* bytes, std::size_t count) {
  auto* der = static_cast<DerBuffer*>(context);
  if (count > der->size - der->length) {
    der->overflow = true;
    return;
  }
  std::memcpy(der->data + der->length, bytes, count);
  der->length += count;
}

// The DER bytes of the first "PRIVATE KEY" or "RSA PRIVATE KEY" object of a PEM text; 0
// when there is none or it does not fit.
std::size_t PemPrivateKey(const char* text, std::size_t length, u8* out, std::size_t size) {
  auto* pem = new (std::nothrow) br_pem_decoder_context;
  if (pem == nullptr) return 0;
  br_pem_decoder_init(pem);
  DerBuffer der{out, size, 0, false};
  bool inside = false, found = false, failed = false;
  // A final line break ends the text's last line in case the file has none.
  for (int pass = 0; pass < 2 && !found && !failed; ++pass) {
    const char* p = pass == 0 ? text : "\n";
    std::size_t left = pass == 0 ? length : 1;
    while (left > 0 && !found && !failed) {
      const std::size_t taken = br_pem_decoder_push(pem, p, left);
      p += taken;
      left -= taken;
      switch (br_pem_decoder_event(pem)) {
        case BR_PEM_BEGIN_OBJ: {
          const char* name = br_pem_decoder_name(pem);
          inside = std::strcmp(name, "PRIVATE KEY") == 0 || std::strcmp(name, "RSA PRIVATE KEY") == 0;
          der.length = 0;
          br_pem_decoder_setdest(pem, inside ? AppendDer : nullptr, inside ? &der : nullptr);
          break;
        }
        case BR_PEM_END_OBJ: found = inside; break;
        case BR_PEM_ERROR: failed = true; break;
        default: break;
      }
    }
  }
  Wipe(pem, sizeof *pem);
  delete pem;
  return found && !failed && !der.overflow ? der.length : 0;
}

}  // namespace

bool RsaPrivateKey::Generate(u32 bits) {
  Clear();
  if (bits < 512 || bits > kMaxRsaBits) return false;
  auto* key = new (std::nothrow) RsaKeyData;
  if (key == nullptr) return false;
  auto* drbg = new (std::nothrow) br_hmac_drbg_context;
  bool ok = drbg != nullptr && SeedGenerator(drbg) &&
            br_rsa_i31_keygen(&drbg->vtable, &key->sk, key->privateBuffer, &key->pk,
                              key->publicBuffer, bits, 65537) == 1;
  if (drbg != nullptr) {
    Wipe(drbg, sizeof *drbg);
    delete drbg;
  }
  ok = ok && (key->dLength = br_rsa_i31_compute_privexp(key->d, &key->sk, 65537)) != 0;
  if (!ok) {
    FreeKey(key);
    return false;
  }
  key_ = key;
  return true;
}

bool RsaPrivateKey::ImportPem(const char* text, std::size_t length) {
  Clear();
  constexpr std::size_t kDerMax = 4096;  // a 4096-bit key in PKCS #8 is about 2.4 KB
  auto* der = new (std::nothrow) u8[kDerMax];
  auto* key = new (std::nothrow) RsaKeyData;
  bool ok = der != nullptr && key != nullptr;
  if (ok) {
    const std::size_t derLength = PemPrivateKey(text, length, der, kDerMax);
    ok = derLength > 0 && ParsePrivateKey(der, derLength, key);
  }
  if (der != nullptr) Wipe(der, kDerMax);
  delete[] der;
  if (!ok) {
    FreeKey(key);
    return false;
  }
  key_ = key;
  return true;
}

std::size_t RsaPrivateKey::ExportPem(char* out, std::size_t size) const {
  const RsaKeyData* key = KeyData(key_);
  if (key == nullptr || size == 0) return 0;
  const std::size_t derLength = br_encode_rsa_pkcs8_der(nullptr, &key->sk, &key->pk, key->d, key->dLength);
  u8* der = new (std::nothrow) u8[derLength];
  if (der == nullptr) return 0;
  br_encode_rsa_pkcs8_der(der, &key->sk, &key->pk, key->d, key->dLength);
  std::size_t written = 0;
  const std::size_t pemLength = br_pem_encode(nullptr, der, derLength, "PRIVATE KEY", BR_PEM_LINE64);
  if (pemLength < size) written = br_pem_encode(out, der, derLength, "PRIVATE KEY", BR_PEM_LINE64);
  Wipe(der, derLength);
  delete[] der;
  return written;
}

u32 RsaPrivateKey::Bits() const {
  const RsaKeyData* key = KeyData(key_);
  return key == nullptr ? 0 : key->sk.n_bitlen;
}

bool RsaPrivateKey::Modulus(u8* out, std::size_t size) const {
  const RsaKeyData* key = KeyData(key_);
  return key != nullptr && PutNumber(key->pk.n, key->pk.nlen, out, size);
}

bool RsaPrivateKey::PublicExponent(u8* out, std::size_t size) const {
  const RsaKeyData* key = KeyData(key_);
  return key != nullptr && PutNumber(key->pk.e, key->pk.elen, out, size);
}

bool RsaPrivateKey::PrivateRaw(const u8* input, u8* out) const {
  const RsaKeyData* key = KeyData(key_);
  if (key == nullptr) return false;
  const std::size_t k = ModulusBytes();
  const u8* n = key->pk.n;
  std::size_t nBytes = key->pk.nlen;
  StripZeros(n, nBytes);
  const u8* x = input;
  std::size_t xBytes = k;
  StripZeros(x, xBytes);
  if (nBytes != k || CompareNumbers(x, xBytes, n, nBytes) >= 0) return false;
  std::memmove(out, input, k);
  return br_rsa_i31_private(out, &key->sk) == 1;
}

void RsaPrivateKey::Clear() {
  FreeKey(KeyData(key_));
  key_ = nullptr;
}

bool RandomBytes(u8* out, std::size_t count) {
  auto* drbg = new (std::nothrow) br_hmac_drbg_context;
  if (drbg == nullptr) return false;
  const bool ok = SeedGenerator(drbg);
  if (ok) br_hmac_drbg_generate(drbg, out, count);
  Wipe(drbg, sizeof *drbg);
  delete drbg;
  return ok;
}

}  // namespace vlr::crypto
