// An archive writer of the tests' own, built from the block layouts and the key rules
// with libcrypto called directly (its byte-oriented Blowfish with the halves swapped, EVP
// for AES and digests, EVP_PKEY signing with PKCS #1 v1.5 padding). It shares no code
// with pack/ or engine/, so a misreading of the layouts on either side shows as a
// failure.
#pragma once

#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/types.h"

namespace vlr::test {

struct IndependentEntry {
  std::string name;        // backslash-separated
  std::vector<u8> data;    // stored (method 0)
  u32 encryption = 0;      // 0, 1 (AES-128) or 2 (AES-256)
  bool folder = false;
};

struct IndependentArchive {
  std::vector<u8> prefix;          // bytes before the archive (a stand-in program)
  std::vector<IndependentEntry> entries;
  std::string entryPassword;
  std::string headerPassword;      // non-empty: encrypted headers
  bool sign = false;
  u32 hashKind = 0;                // 0 SHA-512, 1 SHA-256, 2 MD5
  u32 signingTime = 0x4142796A;
  const crypto::RsaPrivateKey* root = nullptr;    // issues the certificate
  const crypto::RsaPrivateKey* signer = nullptr;  // signs
  std::string signerName = "Independent Signer";

  std::vector<u8> Build(u64* signaturePosition = nullptr) const;
};

}  // namespace vlr::test
