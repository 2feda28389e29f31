// The tests' own archive writer for encrypted archives (see independent_archive.h).
#include "independent_archive.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "common/crc32.h"

namespace vlr::test {
namespace {

void Le16(std::vector<u8>& v, std::size_t at, u32 x) {
  v[at] = static_cast<u8>(x);
  v[at + 1] = static_cast<u8>(x >> 8);
}
void Le32(std::vector<u8>& v, std::size_t at, u32 x) {
  Le16(v, at, x);
  Le16(v, at + 2, x >> 16);
}
void Crc16(std::vector<u8>& h) { Le16(h, 0, Crc32Update(0xFFFFFFFFu, h.data() + 2, h.size() - 2)); }

std::vector<u8> Md(const EVP_MD* md, const void* data, std::size_t n) {
  std::vector<u8> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data, n, out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

EVP_PKEY* ToPkey(const crypto::RsaPrivateKey& key) {
  std::vector<char> pem(8192);
  const std::size_t n = key.ExportPem(pem.data(), pem.size());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(n));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pkey == nullptr) throw std::runtime_error("key");
  return pkey;
}

// PKCS #1 v1.5 signature padding over raw data (no digest info), by the library.
std::vector<u8> Sign(EVP_PKEY* pkey, const std::vector<u8>& data) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::vector<u8> sig(static_cast<std::size_t>(EVP_PKEY_get_size(pkey)));
  std::size_t len = sig.size();
  if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx, sig.data(), &len, data.data(), data.size()) != 1) {
    throw std::runtime_error("sign");
  }
  EVP_PKEY_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

std::vector<u8> PublicRecord(EVP_PKEY* pkey) {
  std::vector<u8> rec(258, 0);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  Le16(rec, 0, static_cast<u32>(BN_num_bits(n)));
  BN_bn2binpad(n, rec.data() + 2, 128);
  BN_bn2binpad(e, rec.data() + 130, 128);
  BN_free(n);
  BN_free(e);
  return rec;
}

// The library's Blowfish takes big-endian halves; our blocks hold little-endian words.
void BlowfishEncrypt(std::vector<u8>& data, std::size_t from, const std::string& password) {
  const std::string used = password.substr(0, 260);
  const std::vector<u8> key = Md(EVP_md5(), used.data(), used.size());
  BF_KEY schedule;
  BF_set_key(&schedule, 16, key.data());
  for (std::size_t at = from; at + 8 <= data.size(); at += 8) {
    u8 b[8];
    for (int i = 0; i < 8; ++i) b[i] = data[at + (i / 4) * 4 + 3 - i % 4];
    BF_ecb_encrypt(b, b, &schedule, BF_ENCRYPT);
    for (int i = 0; i < 8; ++i) data[at + (i / 4) * 4 + 3 - i % 4] = b[i];
  }
}

std::vector<u8> AesEncrypt(std::vector<u8> data, u32 kind, const std::string& password) {
  data.resize((data.size() + 15) / 16 * 16, 0);
  const std::vector<u8> key = kind == 1 ? Md(EVP_md5(), password.data(), password.size())
                                        : Md(EVP_sha256(), password.data(), password.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, kind == 1 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr,
                     key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  if (!data.empty()) {
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
  }
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

}  // namespace

std::vector<u8> IndependentArchive::Build(u64* signaturePosition) const {
  std::vector<u8> out = prefix;
  const bool encryptedHeaders = !headerPassword.empty();
  auto put = [&](std::vector<u8> header) {
    Crc16(header);
    if (!encryptedHeaders) {
      out.insert(out.end(), header.begin(), header.end());
      return;
    }
    header.resize((header.size() + 7) / 8 * 8, 0);
    std::vector<u8> framed(2);
    Le16(framed, 0, static_cast<u32>(header.size()));
    framed.insert(framed.end(), header.begin(), header.end());
    BlowfishEncrypt(framed, 2, headerPassword);
    out.insert(out.end(), framed.begin(), framed.end());
  };

  // Main block, always plain.
  std::vector<u8> main(25, 0);
  main[2] = 0x52;
  Le16(main, 3, (encryptedHeaders ? 0x0002 : 0) | (sign ? 0x2000 : 0));
  Le16(main, 5, 25);
  const char id[] = "-vlr-";
  std::copy(id, id + 5, main.begin() + 7);
  main[12] = 11;
  Crc16(main);
  out.insert(out.end(), main.begin(), main.end());

  for (const IndependentEntry& e : entries) {
    const u32 signedBit = sign ? 0x2000 : 0;
    if (e.folder) {
      std::vector<u8> h(13 + e.name.size(), 0);
      h[2] = 0x56;
      Le16(h, 3, signedBit);
      Le16(h, 5, static_cast<u32>(h.size()));
      Le32(h, 7, 0x10);
      Le16(h, 11, static_cast<u32>(e.name.size()));
      std::copy(e.name.begin(), e.name.end(), h.begin() + 13);
      put(h);
      continue;
    }
    const std::vector<u8> packed =
        e.encryption == 0 ? e.data : AesEncrypt(e.data, e.encryption, entryPassword);
    std::vector<u8> h(35 + e.name.size(), 0);
    h[2] = 0x44;
    Le16(h, 3, (e.encryption == 1 ? 0x0002 : e.encryption == 2 ? 0x1000 : 0) | signedBit);
    Le16(h, 5, static_cast<u32>(h.size()));
    h[10] = 20;  // info byte
    h[11] = 20;  // format version
    h[12] = 0;   // stored
    Le32(h, 13, Crc32Update(0xFFFFFFFFu, e.data.data(), e.data.size()));
    Le32(h, 17, 0x20);
    Le32(h, 21, 0x4142796A);
    Le32(h, 25, static_cast<u32>(packed.size()));
    Le32(h, 29, static_cast<u32>(e.data.size()));
    Le16(h, 33, static_cast<u32>(e.name.size()));
    std::copy(e.name.begin(), e.name.end(), h.begin() + 35);
    put(h);
    out.insert(out.end(), packed.begin(), packed.end());
  }

  if (sign) {
    if (signaturePosition != nullptr) *signaturePosition = out.size();
    EVP_PKEY* rootKey = ToPkey(*root);
    EVP_PKEY* signerKey = ToPkey(*signer);
    const EVP_MD* md = hashKind == 0 ? EVP_sha512() : hashKind == 1 ? EVP_sha256() : EVP_md5();
    std::vector<u8> contents = Md(md, out.data(), out.size());
    contents.resize(64, 0);
    contents.resize(68);
    Le32(contents, 64, signingTime);

    std::vector<u8> cert = PublicRecord(signerKey);
    cert.insert(cert.end(), signerName.begin(), signerName.end());
    cert.push_back(0);
    // Three pieces of about equal size (the reader must not depend on how it is split).
    std::vector<u8> block(520, 0);
    block[2] = 0x41;
    Le16(block, 3, hashKind);
    Le16(block, 5, 520);
    block[7] = 11;
    const std::size_t piece = (cert.size() + 2) / 3;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t from = std::min(cert.size(), i * piece);
      const std::size_t to = std::min(cert.size(), from + piece);
      const std::vector<u8> rsa = Sign(rootKey, std::vector<u8>(cert.begin() + from, cert.begin() + to));
      std::copy(rsa.begin(), rsa.end(), block.begin() + 8 + 128 * i + (128 - rsa.size()));
    }
    const std::vector<u8> sig = Sign(signerKey, contents);
    std::copy(sig.begin(), sig.end(), block.begin() + 392 + (128 - sig.size()));
    EVP_PKEY_free(rootKey);
    EVP_PKEY_free(signerKey);
    put(block);
  }

  std::vector<u8> end(7, 0);
  end[2] = 0x53;
  Le16(end, 5, 7);
  put(end);
  return out;
}

}  // namespace vlr::test
