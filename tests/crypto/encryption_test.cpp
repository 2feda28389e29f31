// Header and entry decryption with the reader's password prompts: when a password is
// asked, what the prompt is given, how each password becomes a key, and the failures.
// The expected cipher texts are made with libcrypto directly, from the key rules alone.
#include <gtest/gtest.h>

// Each test scripts the answers a user would type, encrypts a known pattern under the key that
// answer should give, and lets Encryption decrypt it in place, so getting the pattern back proves
// the key. The fixture owns the password buffers, the result code, the callbacks and the entry
// key, and Encryption works on them through pointers. Both password handlers lead to one function,
// which finds the script of the running test through a global pointer. The macro has to stand
// before the OpenSSL includes to have an effect there.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/encryption.h"
#include "support/scripted_answers.h"

namespace vlr::engine {
namespace {

using namespace format;

// Scripted password prompt: records each call, answers from a queue (empty: cancel).
struct Prompt {
  struct Call {
    std::string previous, name, inputOnEntry;
  };
  std::vector<Call> calls;
  std::vector<std::string> answers;
};
// The handlers are plain functions with no argument that could carry the fixture; the fixture
// constructor points this at its own prompt, so it must run before any password is asked.
Prompt* gPrompt = nullptr;

// The call is recorded before an answer is fetched, because the answer overwrites out and
// inputOnEntry must show what the caller left there.
i32 Answer(u32, const char* previous, char* out, const char* name) {
  gPrompt->calls.push_back({previous, name, out});
  return test::NextScriptedAnswer(gPrompt->answers, nullptr, previous, out);
}

// Hashes at most limit bytes: a 271-byte password with limit 260 gives the digest of its first 260
// bytes, and the default takes the whole string.
std::vector<u8> Md5(const std::string& s, std::size_t limit = std::string::npos) {
  std::vector<u8> d(16);
  unsigned int n = 0;
  EVP_Digest(s.data(), std::min(s.size(), limit), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

std::vector<u8> Sha256(const std::string& s) {
  std::vector<u8> d(32);
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

// Blowfish encryption with the library's byte interface: each 4-byte half is swapped
// before and after, because our blocks hold little-endian words.
std::vector<u8> BlowfishEncrypt(std::vector<u8> data, const std::vector<u8>& key) {
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
  for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
    u8 block[8];
    // Index i maps to 3, 2, 1, 0, 7, 6, 5, 4. The mapping is its own inverse, so the same
    // expression puts the bytes back after encryption.
    for (int i = 0; i < 8; ++i) block[i] = data[at + (i / 4) * 4 + 3 - i % 4];
    BF_ecb_encrypt(block, block, &schedule, BF_ENCRYPT);
    for (int i = 0; i < 8; ++i) data[at + (i / 4) * 4 + 3 - i % 4] = block[i];
  }
  return data;
}

// Encrypts in place and makes no final call, so the data must be a multiple of 16 bytes.
std::vector<u8> AesEncrypt(std::vector<u8> data, const std::vector<u8>& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr,
                     key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

std::vector<u8> Plain(std::size_t n) {
  std::vector<u8> v(n);
  // As 37 is odd, the bytes repeat only after 256 positions, so the cipher blocks within a test
  // buffer differ and a swapped or skipped block shows.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 37 + 11);
  return v;
}

struct EncryptionTest : ::testing::Test {
  Prompt prompt;
  EngineCallbacks callbacks{};
  ResultCode result = kResultOk;
  char buffers[4][kPathSize] = {};
  crypto::AesEcb entryKey;
  // Declared last because it takes the addresses of the members above, which must outlive it.
  Encryption enc{{buffers[0], buffers[1], buffers[2], buffers[3]}, &callbacks, &result, &entryKey};

  EncryptionTest() {
    gPrompt = &prompt;
    callbacks.onFilePassword.fn = Answer;
    callbacks.onDirectoryPassword.fn = Answer;
  }
  const char* HeaderPassword() const { return buffers[3]; }
};

TEST_F(EncryptionTest, HeaderPasswordIsAskedOnceAndAgainOnlyWhenRepeated) {
  prompt.answers = {"first", "second"};
  const std::vector<u8> plain = Plain(24);
  std::vector<u8> buffer = BlowfishEncrypt(plain, Md5("first"));
  ASSERT_TRUE(enc.DecryptHeader(buffer.data(), 24, false, "C:\\dir\\archive.vlr"));
  EXPECT_EQ(buffer, plain);
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].previous, "");
  EXPECT_EQ(prompt.calls[0].name, "archive.vlr");

  // The next header uses the password in force.
  buffer = BlowfishEncrypt(plain, Md5("first"));
  ASSERT_TRUE(enc.DecryptHeader(buffer.data(), 24, false, "C:\\dir\\archive.vlr"));
  EXPECT_EQ(buffer, plain);
  EXPECT_EQ(prompt.calls.size(), 1u);

  // After a CRC mismatch the prompt sees the input tried last.
  buffer = BlowfishEncrypt(plain, Md5("second"));
  ASSERT_TRUE(enc.DecryptHeader(buffer.data(), 24, true, "C:\\dir\\archive.vlr"));
  EXPECT_EQ(buffer, plain);
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].previous, "first");
  EXPECT_STREQ(HeaderPassword(), "second");

  // Cancelled: 28001, buffer untouched.
  const std::vector<u8> before = buffer;
  EXPECT_FALSE(enc.DecryptHeader(buffer.data(), 24, true, "a.vlr"));
  EXPECT_EQ(result, kResultUserAbort);
  EXPECT_EQ(buffer, before);
}

TEST_F(EncryptionTest, HeaderLengthIsRoundedUpToWholeBlocks) {
  prompt.answers = {"pw"};
  const std::vector<u8> plain = Plain(16);
  std::vector<u8> buffer = BlowfishEncrypt(plain, Md5("pw"));
  // The call passes 9, but (9 + 7) / 8 = 2 blocks are decrypted, so the buffer must have room up
  // to the next multiple of 8.
  ASSERT_TRUE(enc.DecryptHeader(buffer.data(), 9, false, "a.vlr"));
  EXPECT_EQ(buffer, plain) << "9 bytes are two cipher blocks";
}

TEST_F(EncryptionTest, HeaderKeyUsesAtMostTheFirst260PasswordBytes) {
  const std::string longPassword(271, 'k');
  const std::vector<u8> plain = Plain(8);
  prompt.answers = {longPassword};
  std::vector<u8> buffer = BlowfishEncrypt(plain, Md5(longPassword, 260));
  ASSERT_TRUE(enc.DecryptHeader(buffer.data(), 8, false, "a.vlr"));
  EXPECT_EQ(buffer, plain);
  // The buffer is already plain here, so decrypting it once more has to change it, which shows
  // that this call works in place too.
  EXPECT_EQ(DecryptWithHeaderPassword(longPassword.c_str(), buffer.data(), 8), true);
  EXPECT_NE(buffer, plain);
}

TEST_F(EncryptionTest, MissingDirectoryPromptStops) {
  callbacks.onDirectoryPassword.fn = nullptr;
  u8 buffer[8] = {};
  EXPECT_FALSE(enc.DecryptHeader(buffer, 8, false, "a.vlr"));
  EXPECT_EQ(result, kResultUserAbort);
}

// Kind 1 is AES-128 under MD5 of the password, kind 2 AES-256 under its SHA-256; both
// kinds in one archive use the one entry password, asked once.
TEST_F(EncryptionTest, EntryKeysOfBothKindsFromOnePassword) {
  prompt.answers = {"Geheim!"};
  const std::vector<u8> plain = Plain(64);
  struct Case {
    u32 kind;
    std::vector<u8> key;
  };
  // Going back to AES-128 after AES-256 checks that each setup replaces the key. Only one answer
  // is scripted, so a second prompt would be a cancel and fail the setup.
  const Case cases[] = {{kEncryptionAes128, Md5("Geheim!")},
                        {kEncryptionAes256, Sha256("Geheim!")},
                        {kEncryptionAes128, Md5("Geheim!")}};
  for (const Case& c : cases) {
    ASSERT_TRUE(enc.SetupEntryKey(c.kind, "docs\\read me.txt", false));
    std::vector<u8> data = AesEncrypt(plain, c.key);
    enc.DecryptPacked(c.kind, data.data(), 40);  // 40 bytes: three whole blocks
    EXPECT_EQ(std::vector<u8>(data.begin(), data.begin() + 48),
              std::vector<u8>(plain.begin(), plain.begin() + 48));
    EXPECT_NE(std::vector<u8>(data.begin() + 48, data.end()),
              std::vector<u8>(plain.begin() + 48, plain.end()))
        << "the fourth block is beyond the count";
  }
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].name, "read me.txt");
  EXPECT_EQ(result, kResultOk);
}

TEST_F(EncryptionTest, WrongEntryPasswordIsAskedAgainWithTheInputCleared) {
  prompt.answers = {"wrong", "right"};
  // Setup succeeds even with a wrong password, since nothing here can tell; the caller finds out
  // from the data and calls again with true.
  ASSERT_TRUE(enc.SetupEntryKey(kEncryptionAes256, "a.bin", false));
  ASSERT_TRUE(enc.SetupEntryKey(kEncryptionAes256, "a.bin", true));
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].previous, "wrong");
  EXPECT_EQ(prompt.calls[1].inputOnEntry, "") << "the input buffer is cleared before asking";
  const std::vector<u8> plain = Plain(16);
  std::vector<u8> data = AesEncrypt(plain, Sha256("right"));
  enc.DecryptPacked(kEncryptionAes256, data.data(), 16);
  EXPECT_EQ(data, plain);

  EXPECT_FALSE(enc.SetupEntryKey(kEncryptionAes256, "a.bin", true)) << "cancelled";
  EXPECT_EQ(result, kResultUserAbort);
  callbacks.onFilePassword.fn = nullptr;
  // Reset so that the abort checked below cannot be left over from the cancel above. Clear then
  // drops any password in force, so the next setup has to ask and meets the missing handler.
  result = kResultOk;
  enc.Clear();
  EXPECT_FALSE(enc.SetupEntryKey(kEncryptionAes128, "a.bin", false)) << "no prompt";
  EXPECT_EQ(result, kResultUserAbort);
}

TEST_F(EncryptionTest, UnknownKindsAreUnsupported) {
  // An answer is ready, so a prompt made by mistake would be recorded rather than pass for a
  // cancel.
  prompt.answers = {"pw"};
  EXPECT_FALSE(enc.SetupEntryKey(3, "a", false));
  EXPECT_EQ(result, kResultUnsupported);
  EXPECT_TRUE(prompt.calls.empty()) << "no password is asked for an unknown kind";
  result = kResultOk;
  std::vector<u8> data = Plain(32);
  // There is no return value; a refused kind shows only in the result code and in data left as it
  // was.
  enc.DecryptPacked(0, data.data(), 32);
  EXPECT_EQ(result, kResultUnsupported);
  EXPECT_EQ(data, Plain(32));
}

TEST_F(EncryptionTest, ClearForgetsBothPasswords) {
  // Two answers serve each round, header first and then entry, so calls[2] is the first header
  // prompt after Clear.
  prompt.answers = {"one", "two", "three", "four"};
  u8 buffer[8] = {};
  ASSERT_TRUE(enc.DecryptHeader(buffer, 8, false, "a"));
  ASSERT_TRUE(enc.SetupEntryKey(kEncryptionAes128, "a", false));
  enc.Clear();
  EXPECT_STREQ(HeaderPassword(), "");
  EXPECT_FALSE(entryKey.Ready());
  ASSERT_TRUE(enc.DecryptHeader(buffer, 8, false, "a"));
  ASSERT_TRUE(enc.SetupEntryKey(kEncryptionAes128, "a", false));
  ASSERT_EQ(prompt.calls.size(), 4u);
  EXPECT_EQ(prompt.calls[2].previous, "") << "the previous input is gone too";
}

}  // namespace
}  // namespace vlr::engine
