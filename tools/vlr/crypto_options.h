// The encryption and signing options of vlr, shared by its commands.
//
// Reading (l, t, x):   --password-file FILE
//   The password for encrypted entries and headers is read from the first line of FILE;
//   without the option it is asked on the terminal, without echo. A password from a file
//   that turns out wrong ends the run (28001) instead of being tried again.
// Writing (a):         --encrypt aes128|aes256   --encrypt-headers   --password-file FILE
//                      --sign KEY [--cert CERT] [--hash sha512|sha256|md5]
// The commands list these options in their own help texts.
//   Entries are encrypted with the chosen cipher, headers (names included) with the
//   header cipher; one password serves both. Without --password-file it is asked twice on
//   the terminal. --sign adds the signature block before the end block, made with the
//   signer's private key KEY and its certificate CERT (default: KEY with .cert in place
//   of its extension), over a digest of every byte before it (module included).
// Passwords are never taken on the command line, never printed, and wiped after use.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/crypto.h"
#include "common/types.h"
#include "common/crypto_format.h"
#include "engine/archive.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"
#include "pack/sign.h"

namespace vlr::tool {

// ---- Reading ------------------------------------------------------------------------------
struct ReadCryptoOptions {
  std::string passwordFile;  // native path; empty: ask on the terminal
};

// Recognises a crypto option at argv[i]. Returns the number of arguments it takes (0 when
// argv[i] is not one of ours, -1 when its value is missing).
int ParseReadCryptoOption(int argc, char** argv, int i, ReadCryptoOptions& options);

// Takes the password source for the run: loads the password file when one is named
// (false with a message when it cannot be read), else the terminal is asked.
bool UsePasswordSource(const ReadCryptoOptions& options);
// Sets the two password callbacks in a callback record (they answer from the source).
void AddPasswordCallbacks(engine::EngineCallbacks& callbacks);

// Reads the first line of a password file (native path) into out as ANSI text; false with
// a message when it cannot be read or is empty.
bool ReadPasswordFile(const std::string& native, char* out, std::size_t size);

// True when the last run stopped because the password from the password file did not fit
// (a wrong password, not a stop asked for by the user).
bool PasswordFileWasWrong();

// Wipes the passwords the callbacks hold.
void ForgetPasswords();

// The line about the signature for vlr l and vlr t: "signed by NAME, DATE TIME" (local
// time), or nothing when no signature was verified.
void PrintSignature(std::FILE* out, const engine::ArchiveInfo& info);

// ---- Writing ------------------------------------------------------------------------------
struct WriteCryptoOptions {
  u32 encryption = 0;          // 0 none, 1 AES-128, 2 AES-256
  bool encryptHeaders = false;
  std::string passwordFile;    // native path; empty: ask on the terminal
  std::string signKey;         // native path of the signer's private key; empty: no signing
  std::string signCert;        // native path of its certificate
  u32 hashKind = 0;            // format::kAuthHash*
};

int ParseWriteCryptoOption(int argc, char** argv, int i, WriteCryptoOptions& options);

// What vlr a needs to encrypt and sign: the ciphers (keyed from the password) and the
// signer's key and certificate. Everything is wiped when it goes away.
class WriteCrypto {
 public:
  // Obtains the password (file or terminal) and loads the signer; false with a message.
  bool Prepare(const WriteCryptoOptions& options);
  pack::HeaderCipher* HeaderCipher() { return headers_.Ready() ? &headers_ : nullptr; }
  pack::PackedCipher* EntryCipher() { return entries_.Kind() != 0 ? &entries_ : nullptr; }
  bool Signing() const { return signerKey_.Loaded(); }
  // Signs every volume but the last as it is closed (nullptr when not signing).
  pack::VolumeSealer* VolumeSigner();
  // Adds the signature block of the last volume; call after the last entry, before Finish.
  bool Sign(pack::ArchiveWriter& writer);

 private:
  u32 signingTime_ = 0;                        // one DOS time for every volume
  std::unique_ptr<pack::VolumeSigner> volumeSigner_;
  pack::HeaderEncryptor headers_;
  pack::EntryEncryptor entries_;
  crypto::RsaPrivateKey signerKey_;
  u8 certificate_[format::kAuthCertificateSize] = {};
  u32 hashKind_ = 0;
};

}  // namespace vlr::tool
