// Password sources and signature reports of vlr.
#include "tools/vlr/crypto_options.h"

#include <cstring>

#include "common/crypto_format.h"
#include "common/file.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/authenticity.h"
#include "pack/keys.h"
#include "pack/sign.h"
#include "platform/platform.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {
namespace {

// The password read from a file, kept for the run and wiped at exit.
struct PasswordStore {
  // True only while password holds the text of a password file; false sends the question to the
  // terminal.
  bool fromFile = false;
  char password[kPathSize] = {};
  bool reportedWrong = false;  // the reason for a stop was printed
  bool fileWasWrong = false;   // the run stopped because the file's password did not fit
  ~PasswordStore() { crypto::Wipe(password, sizeof password); }
};
// The password callbacks are plain functions that are given no pointer to a store, so they share
// this one. It holds one password source at a time.
PasswordStore gStore;

// Fills out and returns 1, or returns 0 when there is no password to give. A file password is
// offered until the engine hands the same text back as previous; a terminal is prompted each time.
// An empty previous means the first question.
i32 AskPassword(const char* previous, char* out, const char* name, bool header) {
  if (gStore.fromFile) {
    // The engine asks again only after the password failed.
    if (previous[0] != '\0' && std::strcmp(previous, gStore.password) == 0) {
      if (!gStore.reportedWrong) {
        std::fputs("vlr: the password from the password file is wrong\n", stderr);
        gStore.reportedWrong = true;
      }
      // Tells this 0 from the 0 of a prompt without an answer, for whoever asks
      // PasswordFileWasWrong() after the run.
      gStore.fileWasWrong = true;
      return 0;
    }
    CopyText(out, kPathSize, gStore.password);
    return 1;
  }
  char text[kMessageSize];
  // A non-empty previous picks the retry text, whatever header says; only the first question tells
  // an archive from a file. Each of the three texts takes name once.
  FormatText(text, sizeof text, previous[0] != '\0'
                                    ? "The password did not fit. Enter the password for %s again."
                                    : header ? "Enter the password for the encrypted archive %s."
                                             : "Enter the password for the encrypted file %s.",
             name);
  if (plat::PromptPassword(header ? "Archive password" : "File password", text, "&Password", out,
                           kPathSize)) {
    return 1;
  }
  // When a stop was requested, the missing answer comes from that and not from a missing terminal,
  // so the message would mislead.
  if (!gStore.reportedWrong && !plat::StopRequested()) {
    std::fputs("vlr: no password given (a terminal or --password-file is needed)\n", stderr);
    gStore.reportedWrong = true;
  }
  return 0;
}

i32 OnFilePassword(u32, const char* previous, char* out, const char* name) {
  return AskPassword(previous, out, name, false);
}

i32 OnDirectoryPassword(u32, const char* previous, char* out, const char* name) {
  return AskPassword(previous, out, name, true);
}

// Leaves i where it is; the option parsers tell their caller through a return of 2 to skip the
// value. On false, value is unchanged.
bool ValueOf(int argc, char** argv, int i, std::string& value) {
  if (i + 1 >= argc) return false;
  value = argv[i + 1];
  return true;
}

}  // namespace

// Reads the first line of a password file into out (ANSI). False with a message.
bool ReadPasswordFile(const std::string& native, char* out, std::size_t size) {
  char path[kPathSize];
  if (!plat::FromNativePath(StandardInputPath(native.c_str()), path, sizeof path)) {
    std::fprintf(stderr, "vlr: password file path too long\n");
    return false;
  }
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) {
    std::fprintf(stderr, "vlr: cannot read the password file %s\n", native.c_str());
    return false;
  }
  char raw[kPathSize * 4] = {};
  // One byte of raw is held back, so the terminator written below at raw[end] still fits when the
  // file fills the buffer and has no line end.
  const i64 got = ReadBytes(file, raw, sizeof raw - 1);
  CloseFile(file);
  bool ok = got >= 0;
  if (ok) {
    // The first line; a NUL inside it would silently cut the password.
    std::size_t end = 0;
    while (end < static_cast<std::size_t>(got) && raw[end] != '\r' && raw[end] != '\n') ++end;
    if (std::memchr(raw, '\0', end) != nullptr) {
      std::fprintf(stderr, "vlr: the password in %s holds a NUL character\n", native.c_str());
      ok = false;
    }
    // Cuts the text after the NUL check, which needs the bytes as read. For a file holding secret
    // and a CR LF, end is 6 and both line end characters are dropped; a file that starts with a
    // line end counts as empty.
    raw[end] = '\0';
    if (ok && raw[0] == '\0') {
      std::fprintf(stderr, "vlr: the password file %s is empty\n", native.c_str());
      ok = false;
    }
  }
  // Characters the ANSI code page cannot hold would all become the same '?', and distinct
  // passwords the same key.
  if (ok && !plat::LocalToAnsiExact(raw, out, size)) {
    std::fprintf(stderr,
                 "vlr: the password in %s holds characters the ANSI code page %u cannot hold "
                 "(choose the locale the archive is used in, or another password)\n",
                 native.c_str(), plat::AnsiCodePage());
    ok = false;
  }
  // Reached on success and on failure alike once the file has been opened, as raw may hold the
  // password in either case.
  crypto::Wipe(raw, sizeof raw);
  return ok;
}

int ParseReadCryptoOption(int argc, char** argv, int i, ReadCryptoOptions& options) {
  if (std::strcmp(argv[i], "--password-file") == 0) {
    return ValueOf(argc, argv, i, options.passwordFile) ? 2 : -1;
  }
  return 0;
}

// Starts a run with a clean store: the password of an earlier run is wiped, and both flags are
// reset so that its messages can appear again. Without a password file it returns true and leaves
// fromFile false, which means the terminal.
bool UsePasswordSource(const ReadCryptoOptions& options) {
  ForgetPasswords();
  gStore.reportedWrong = false;
  gStore.fileWasWrong = false;
  if (options.passwordFile.empty()) return true;
  // A failed load leaves fromFile false and also returns false, so the caller must stop, or the
  // run would quietly turn to the terminal.
  gStore.fromFile = ReadPasswordFile(options.passwordFile, gStore.password, sizeof gStore.password);
  return gStore.fromFile;
}

void AddPasswordCallbacks(engine::EngineCallbacks& callbacks) {
  callbacks.onFilePassword.fn = OnFilePassword;
  callbacks.onDirectoryPassword.fn = OnDirectoryPassword;
}

bool PasswordFileWasWrong() { return gStore.fileWasWrong; }

// Leaves reportedWrong and fileWasWrong as they are, so PasswordFileWasWrong() still answers for
// the finished run. RunTest and RunExtract call this before they report.
void ForgetPasswords() {
  crypto::Wipe(gStore.password, sizeof gStore.password);
  gStore.fromFile = false;
}

void PrintSignature(std::FILE* out, const engine::ArchiveInfo& info) {
  // Only the value 1 counts as verified; with any other, nothing is printed.
  if (info.verified != 1) return;
  u16 date = 0;
  u16 time = 0;
  char when[32] = "?";
  // If the time cannot be converted, when keeps its "?" and the signer is still printed.
  if (plat::FileTimeToDos(plat::UtcToLocal(info.signingTime), &date, &time)) {
    // Unpacks the DOS fields: date 0x5A21 gives 1980 + 45, month 1, day 1, so 2025-01-01; time
    // 0x6BCF gives 13:30 and 15 * 2 = 30 seconds. Seconds are stored in steps of two.
    FormatText(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
               (date >> 5) & 15u, date & 31u, (time >> 11) & 31u, (time >> 5) & 63u,
               (time & 31u) * 2);
  }
  char signer[kPathSize * 4];
  plat::AnsiToLocal(info.signer, signer, sizeof signer);
  std::fprintf(out, "signed by %s, %s\n", Printable(signer).c_str(), when);
}

// Returns how many arguments were used: 1 for a switch, 2 for an option with its value, 0 for an
// argument it does not know. A missing value and an unknown word such as --encrypt des both give
// -1.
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

// The longest password the self-extracting module passes on from its prompt.
constexpr std::size_t kPasswordMax = 249;

// Works in two halves, first the password for the ciphers, then the signer's key and certificate,
// and skips a half that was not asked for. Signing() looks at signerKey_, so each failure after
// the key is loaded clears it before returning.
bool WriteCrypto::Prepare(const WriteCryptoOptions& options) {
  hashKind_ = options.hashKind;
  if (options.encryption != 0 || options.encryptHeaders) {
    char password[kPathSize] = {};
    bool ok = false;
    if (!options.passwordFile.empty()) {
      ok = ReadPasswordFile(options.passwordFile, password, sizeof password);
    } else {
      char again[kPathSize] = {};
      // The second prompt appears only when the first was answered. A mistyped new password would
      // otherwise show up only when the archive is next opened.
      ok = plat::PromptPassword("Archive password", "Enter the password for the new archive.",
                                "&Password", password, sizeof password) &&
           plat::PromptPassword("Archive password", "Enter the same password again.",
                                "&Password", again, sizeof again);
      if (ok && std::strcmp(password, again) != 0) {
        std::fputs("vlr a: the two passwords differ\n", stderr);
        ok = false;
      } else if (!ok) {
        std::fputs("vlr a: no password (a terminal or --password-file is needed)\n", stderr);
      }
      crypto::Wipe(again, sizeof again);
    }
    if (ok && password[0] == '\0') {
      std::fputs("vlr a: the password is empty\n", stderr);
      ok = false;
    }
    // 249 characters pass and 250 are refused, since a self-extracting archive could not be given
    // the longer password at its own prompt.
    if (ok && TextLength(password) > kPasswordMax) {
      std::fprintf(stderr, "vlr a: the password may have at most %zu characters\n", kPasswordMax);
      ok = false;
    }
    // Only the cipher that was asked for is keyed. EntryCipher() and HeaderCipher() test for that
    // and return null for the other.
    if (ok && options.encryption != 0 && !entries_.Setup(options.encryption, password)) ok = false;
    if (ok && options.encryptHeaders && !headers_.SetPassword(password)) ok = false;
    // Must stay ahead of the return below, so that the clear text is wiped on failure too.
    crypto::Wipe(password, sizeof password);
    if (!ok) return false;
  }
  if (!options.signKey.empty()) {
    std::string certPath = options.signCert;
    if (certPath.empty()) {
      certPath = options.signKey;
      const std::size_t slash = certPath.rfind('/');
      const std::size_t dot = certPath.rfind('.');
      // Only a dot after the last slash starts an extension: keys/signer.pem gives
      // keys/signer.cert, while keys/a.b/signer keeps its folder name and gives
      // keys/a.b/signer.cert.
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        certPath.resize(dot);
      }
      certPath += ".cert";
    }
    char keyPath[kPathSize], certInternal[kPathSize];
    if (!plat::FromNativePath(options.signKey.c_str(), keyPath, sizeof keyPath) ||
        !plat::FromNativePath(certPath.c_str(), certInternal, sizeof certInternal)) {
      std::fputs("vlr a: signer key path too long\n", stderr);
      return false;
    }
    if (!pack::LoadPrivateKey(keyPath, signerKey_)) {
      std::fprintf(stderr, "vlr a: %s is not a readable private key\n", options.signKey.c_str());
      return false;
    }
    if (!pack::LoadBytes(certInternal, certificate_, sizeof certificate_)) {
      std::fprintf(stderr, "vlr a: %s is not a certificate (384 bytes)\n", certPath.c_str());
      signerKey_.Clear();
      return false;
    }
    u8 record[format::kKeyRecordSize];
    // This record of the loaded key is what the certificate's contents are compared with further
    // down.
    if (!pack::MakeKeyRecord(signerKey_, record)) {
      std::fprintf(stderr, "vlr a: %s is longer than 1024 bits\n", options.signKey.c_str());
      signerKey_.Clear();
      return false;
    }
    // A certificate of the built-in root must name this very key; one of another root
    // may be meant for programs built with that root, so it only earns a warning.
    u8 contents[format::kAuthCertificateSize];
    u32 length = 0;
    ResultCode code = kResultOk;
    // The length test also protects the memcmp in the next branch, which reads a whole key record
    // from contents.
    if (engine::RsaRecover(certificate_, sizeof certificate_, contents, &length,
                           sizeof contents, engine::RootPublicKey(), &code) == 0 ||
        length < format::kKeyRecordSize) {
      std::fprintf(stderr, "vlr a: warning: %s was not issued by the root key built into "
                   "this program; its modules will not accept the signature\n",
                   certPath.c_str());
    } else if (std::memcmp(contents, record, sizeof record) != 0) {
      std::fprintf(stderr, "vlr a: %s certifies another key than %s\n", certPath.c_str(),
                   options.signKey.c_str());
      signerKey_.Clear();
      return false;
    }
  }
  return true;
}

// Makes the signer at the first call and returns the same object afterwards; this class keeps
// ownership. It is built from a pointer to signerKey_, so the key must stay loaded while volumes
// are being closed.
pack::VolumeSealer* WriteCrypto::VolumeSigner() {
  if (!Signing()) return nullptr;
  if (signingTime_ == 0) signingTime_ = pack::CurrentDosTime();
  if (!volumeSigner_) {
    volumeSigner_ = std::make_unique<pack::VolumeSigner>(
        pack::Signer{&signerKey_, certificate_, hashKind_}, signingTime_);
  }
  return volumeSigner_.get();
}

bool WriteCrypto::Sign(pack::ArchiveWriter& writer) {
  const pack::Signer signer{&signerKey_, certificate_, hashKind_};
  std::string error;
  // Keeps the time VolumeSigner() may have fixed earlier, so the last volume carries the same one
  // as those before it. Without earlier volumes it is taken here.
  if (signingTime_ == 0) signingTime_ = pack::CurrentDosTime();
  if (!pack::SignArchive(writer, signer, signingTime_, &error)) {
    std::fprintf(stderr, "vlr a: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace vlr::tool
