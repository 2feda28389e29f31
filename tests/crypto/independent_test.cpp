// Archives signed and encrypted by the tests' own writer (independent_archive.cpp, built
// from the layouts with libcrypto alone) must verify and extract through our reader.
#include <gtest/gtest.h>

#include <vector>

#include "engine/authenticity.h"
#include "independent_archive.h"
#include "signing_fixture.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace vlr::engine {
namespace {

test::IndependentArchive Sample(const char* headerPassword, u32 hashKind) {
  test::IndependentArchive a;
  a.prefix.assign(5000, 0x90);
  a.entries = {{"docs", {}, 0, true},
               {"docs\\plain.txt", std::vector<u8>(1000, 'p'), 0, false},
               {"docs\\aes128.bin", std::vector<u8>(33, 'a'), 1, false},
               {"aes256.bin", std::vector<u8>(4096, 'b'), 2, false}};
  a.entryPassword = "entry secret";
  a.headerPassword = headerPassword;
  a.sign = true;
  a.hashKind = hashKind;
  a.root = &test::Keys().root;
  a.signer = &test::Keys().signer;
  return a;
}

TEST(IndependentWriter, SignatureVerifiesInBothFramings) {
  test::TempDir dir;
  for (const char* headerPassword : {"", "header secret"}) {
    for (u32 kind : {0u, 1u, 2u}) {
      u64 position = 0;
      const std::vector<u8> bytes = Sample(headerPassword, kind).Build(&position);
      const std::string path = dir.Join("a.exe");
      test::WriteWholeFile(path, bytes);
      test::MemoryHost host;
      EngineCallbacks callbacks{};
      Verifier verifier(&host, &callbacks);
      verifier.SetRootKey(test::Keys().rootRecord);
      AuthenticityResult out{};
      EXPECT_EQ(verifier.VerifyAuthenticity(test::Internal(path).c_str(), position,
                                            *headerPassword != 0, headerPassword, &out),
                1)
          << "headers '" << headerPassword << "', hash kind " << kind;
      EXPECT_EQ(host.result, kResultOk);
      EXPECT_STREQ(out.signer, "Independent Signer");
    }
  }
}

}  // namespace
}  // namespace vlr::engine
