// Password sources and signature reports of vlr.
#include "tools/vlr/crypto_options.h"

#include <cstring>

#include "common/crypto_format.h"
#include "common/file.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vlr::tool {
namespace {

// The password read from a file, kept for the run and wiped at exit.
struct PasswordStore {
  bool fromFile = false;
  char password[kPathSize] = {};
  bool reportedWrong = false;
  ~PasswordStore() { crypto::Wipe(password, sizeof password); }
};
PasswordStore gStore;

i32 AskPassword(const char* previous, char* out, const char* name, bool header) {
  if (gStore.fromFile) {
    // The engine asks again only after the password failed.
    if (previous[0] != '\0' && std::strcmp(previous, gStore.password) == 0) {
      if (!gStore.reportedWrong) {
        std::fputs("vlr: the password from the password file is wrong\n", stderr);
        gStore.reportedWrong = true;
      }
      return 0;
    }
    CopyText(out, kPathSize, gStore.password);
    return 1;
  }
  char text[kMessageSize];
  FormatText(text, sizeof text, previous[0] != '\0'
                                    ? "The password did not fit. Enter the password for %s again."
                                    : header ? "Enter the password for the encrypted archive %s."
                                             : "Enter the password for the encrypted file %s.",
             name);
  return plat::PromptPassword(header ? "Archive password" : "File password", text, "&Password",
                              out, kPathSize)
             ? 1
             : 0;
}

i32 OnFilePassword(u32, const char* previous, char* out, const char* name) {
  return AskPassword(previous, out, name, false);
}

i32 OnDirectoryPassword(u32, const char* previous, char* out, const char* name) {
  return AskPassword(previous, out, name, true);
}

bool ValueOf(int argc, char** argv, int i, std::string& value) {
  if (i + 1 >= argc) return false;
  value = argv[i + 1];
  return true;
}

}  // namespace

// Reads the first line of a password file into out (ANSI). False with a message.
bool ReadPasswordFile(const std::string& native, char* out, std::size_t size) {
  char path[kPathSize];
  if (!plat::FromNativePath(native.c_str(), path, sizeof path)) {
    std::fprintf(stderr, "vlr: password file path too long\n");
    return false;
  }
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) {
    std::fprintf(stderr, "vlr: cannot read the password file %s\n", native.c_str());
    return false;
  }
  char raw[kPathSize * 4] = {};
  const i64 got = ReadBytes(file, raw, sizeof raw - 1);
  CloseFile(file);
  bool ok = got >= 0;
  if (ok) {
    raw[got] = '\0';
    raw[std::strcspn(raw, "\r\n")] = '\0';
    ok = raw[0] != '\0';
    if (!ok) std::fprintf(stderr, "vlr: the password file %s is empty\n", native.c_str());
  }
  if (ok) plat::LocalToAnsi(raw, out, size);
  crypto::Wipe(raw, sizeof raw);
  return ok;
}

int ParseReadCryptoOption(int argc, char** argv, int i, ReadCryptoOptions& options) {
  if (std::strcmp(argv[i], "--password-file") == 0) {
    return ValueOf(argc, argv, i, options.passwordFile) ? 2 : -1;
  }
  return 0;
}

bool InstallPasswordCallbacks(const ReadCryptoOptions& options,
                              engine::EngineCallbacks& callbacks) {
  gStore.fromFile = !options.passwordFile.empty();
  gStore.reportedWrong = false;
  if (gStore.fromFile &&
      !ReadPasswordFile(options.passwordFile, gStore.password, sizeof gStore.password)) {
    return false;
  }
  callbacks.onFilePassword.fn = OnFilePassword;
  callbacks.onDirectoryPassword.fn = OnDirectoryPassword;
  return true;
}

void ForgetPasswords() {
  crypto::Wipe(gStore.password, sizeof gStore.password);
  gStore.fromFile = false;
}

void FormatLocalTime(FileTime utc, char* out, std::size_t size) {
  const u64 local = plat::UtcToLocal(utc);
  const u64 seconds = local / 10000000ull;
  i64 days = static_cast<i64>(seconds / 86400);
  const u32 daySeconds = static_cast<u32>(seconds % 86400);
  // Civil date from days since 1601-01-01 (a day count with 400-year cycles).
  int year = 1601;
  while (true) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = leap ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int months[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (days >= months[month]) days -= months[month++];
  FormatText(out, size, "%04d-%02d-%02d %02u:%02u:%02u", year, month + 1,
             static_cast<int>(days) + 1, daySeconds / 3600, daySeconds / 60 % 60,
             daySeconds % 60);
}

void PrintSignature(std::FILE* out, const engine::ArchiveInfo& info) {
  if (info.verified != 1) return;
  char when[64];
  FormatLocalTime(info.signingTime, when, sizeof when);
  char signer[kPathSize * 4];
  plat::AnsiToLocal(info.signer, signer, sizeof signer);
  std::fprintf(out, "signed by: %s on %s\n", signer, when);
}

const char* CryptoFailureText(ResultCode code) {
  switch (code) {
    case kResultAuthMismatch: return "the archive differs from what was signed";
    case kResultAuthMalformed: return "the signature block is malformed";
    case kResultAuthTooLong: return "the signature data is too long";
    case kResultAuthKeyFailed:
      return "the signature cannot be checked (certificate not issued by the built-in root "
             "key, or damaged)";
    case kResultWrongPassword: return "wrong password";
    case kResultUnsupported: return "unsupported format or encryption";
    default: return nullptr;
  }
}

int ParseWriteCryptoOption(int argc, char** argv, int i, WriteCryptoOptions& options) {
  const char* a = argv[i];
  std::string value;
  if (std::strcmp(a, "--encrypt-headers") == 0) {
    options.encryptHeaders = true;
    return 1;
  }
  if (std::strcmp(a, "--encrypt") == 0) {
    if (!ValueOf(argc, argv, i, value)) return -1;
    if (value == "aes128") {
      options.encryption = format::kEncryptionAes128;
    } else if (value == "aes256") {
      options.encryption = format::kEncryptionAes256;
    } else {
      return -1;
    }
    return 2;
  }
  if (std::strcmp(a, "--password-file") == 0) {
    return ValueOf(argc, argv, i, options.passwordFile) ? 2 : -1;
  }
  if (std::strcmp(a, "--sign") == 0) return ValueOf(argc, argv, i, options.signKey) ? 2 : -1;
  if (std::strcmp(a, "--cert") == 0) return ValueOf(argc, argv, i, options.signCert) ? 2 : -1;
  if (std::strcmp(a, "--hash") == 0) {
    if (!ValueOf(argc, argv, i, value)) return -1;
    if (value == "sha512") {
      options.hashKind = format::kAuthHashSha512;
    } else if (value == "sha256") {
      options.hashKind = format::kAuthHashSha256;
    } else if (value == "md5") {
      options.hashKind = format::kAuthHashMd5;
    } else {
      return -1;
    }
    return 2;
  }
  return 0;
}

extern const char kReadCryptoHelp[] =
    "  --password-file FILE  read the password of encrypted entries and headers from the\n"
    "                        first line of FILE (otherwise it is asked on the terminal)\n";

extern const char kWriteCryptoHelp[] =
    "  --encrypt aes128|aes256  encrypt the entries' data\n"
    "  --encrypt-headers     encrypt every header after the main block (hides the names)\n"
    "  --password-file FILE  the password, from the first line of FILE (otherwise asked\n"
    "                        twice on the terminal); never given on the command line\n"
    "  --sign KEY            sign with the signer's private key KEY (see vlr key)\n"
    "  --cert CERT           the signer's certificate (default: KEY with extension .cert)\n"
    "  --hash sha512|sha256|md5  digest of the signature (default sha512)\n";

}  // namespace vlr::tool
