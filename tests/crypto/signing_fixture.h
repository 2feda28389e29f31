// Keys and signed files for the authenticity tests. The keys are made once per test
// program (1024-bit generation takes a few milliseconds each).
#pragma once

#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/types.h"
#include "support/shell_fixture.h"  // Internal(): the Windows-style form of a test path

namespace vlr::test {

struct TestKeys {
  crypto::RsaPrivateKey root;
  crypto::RsaPrivateKey signer;
  u8 rootRecord[format::kKeyRecordSize];
  u8 signerRecord[format::kKeyRecordSize];
  u8 certificate[format::kAuthCertificateSize];  // signer certified by root as "Test Signer"
};

const TestKeys& Keys();

// The development root key (tests/fixtures/keys/dev-root.key) when it is the key built into
// this program, else nullptr (a build with another root key skips the tests needing it).
const crypto::RsaPrivateKey* DevRoot();
// The test signer's certificate issued by the development root key (DevRoot() not null).
const u8* DevCertificate();

// Type 1 padded data under a private key, done here from the layout (not through pack/),
// with a chosen number of FF bytes and a chosen block type, for malformed cases.
std::vector<u8> RawRsaBlock(const crypto::RsaPrivateKey& key, const std::vector<u8>& data,
                            u8 blockType = 1);

// Little helpers.
void PutLe16(u8* p, u32 v);
void PutLe32(u8* p, u32 v);
void FixBlockCrc(u8* block, std::size_t size);  // header CRC over bytes 2..size-1

}  // namespace vlr::test
