// The root key the build embeds, and the development key pair kept beside the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/authenticity.h"
#include "pack/keys.h"
#include "signing_fixture.h"
#include "support/temp_dir.h"

namespace vlr::engine {
namespace {

TEST(RootKey, BuiltInKeyIsTheConfiguredRecord) {
  const std::vector<u8> configured = test::ReadWholeFile(VLR_ROOT_KEY_FILE);
  ASSERT_EQ(configured.size(), format::kKeyRecordSize);
  EXPECT_EQ(std::vector<u8>(RootPublicKey(), RootPublicKey() + format::kKeyRecordSize),
            configured);
  EXPECT_EQ(RootPublicKey()[0] | RootPublicKey()[1] << 8, 1024);
}

TEST(RootKey, DevelopmentPrivateKeyMatchesItsPublicRecord) {
  const std::string dir = std::string(VLR_SOURCE_DIR) + "/tests/fixtures/keys/";
  crypto::RsaPrivateKey key;
  ASSERT_TRUE(pack::LoadPrivateKey(test::Internal(dir + "dev-root.key").c_str(), key));
  u8 record[format::kKeyRecordSize];
  ASSERT_TRUE(pack::MakeKeyRecord(key, record));
  EXPECT_EQ(std::vector<u8>(record, record + sizeof record),
            test::ReadWholeFile(dir + "dev-root.pub"));
}

}  // namespace
}  // namespace vlr::engine
