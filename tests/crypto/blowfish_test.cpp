// Our own Blowfish (the Windows module's): the published zero-key answer, and agreement
// with OpenSSL's Blowfish over random keys and blocks, both directions.
// The low-level Blowfish calls are the reference; OpenSSL 3 marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <random>

#include "common/blowfish.h"

namespace vlr::crypto {
namespace {

TEST(OwnBlowfish, ZeroKeyKnownAnswer) {
  BlowfishSchedule schedule;
  const u8 key[8] = {};
  BlowfishSetKey(&schedule, key, sizeof key);
  u32 left = 0, right = 0;
  BlowfishEncryptWords(schedule, &left, &right);
  EXPECT_EQ(left, 0x4EF99745u);
  EXPECT_EQ(right, 0x6198DD78u);
  BlowfishDecryptWords(schedule, &left, &right);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(right, 0u);
}

TEST(OwnBlowfish, AgreesWithOpenSslOnRandomKeysAndBlocks) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    u8 key[56];
    const std::size_t keyBytes = 1 + random() % sizeof key;
    for (std::size_t i = 0; i < keyBytes; ++i) key[i] = static_cast<u8>(random());
    BlowfishSchedule ours;
    BlowfishSetKey(&ours, key, keyBytes);
    BF_KEY theirs;
    BF_set_key(&theirs, static_cast<int>(keyBytes), key);
    BF_LONG block[2] = {static_cast<BF_LONG>(random()), static_cast<BF_LONG>(random())};
    u32 left = block[0], right = block[1];
    BF_encrypt(block, &theirs);
    BlowfishEncryptWords(ours, &left, &right);
    ASSERT_EQ(left, block[0]) << "key length " << keyBytes;
    ASSERT_EQ(right, block[1]);
    BF_decrypt(block, &theirs);
    BlowfishDecryptWords(ours, &left, &right);
    ASSERT_EQ(left, block[0]);
    ASSERT_EQ(right, block[1]);
  }
}

}  // namespace
}  // namespace vlr::crypto
