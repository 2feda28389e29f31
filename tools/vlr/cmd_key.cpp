// vlr key: root keys, signer keys and signer certificates.
//
//   vlr key root NAME                          NAME.key, NAME.pub
//   vlr key signer --root ROOT.key --name TEXT NAME   NAME.key, NAME.cert
//   vlr key show NAME.cert [--root ROOT.pub]   the signer a certificate names
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/file.h"
#include "engine/authenticity.h"
#include "pack/keys.h"
#include "platform/platform.h"
#include "tools/vlr/commands.h"
#include "tools/vlr/options.h"

namespace vlr::tool {
namespace {

// Makes the RSA key pairs and certificates behind signed archives, and reads a certificate back.
// RunKey sorts the arguments and hands over to MakeRoot, MakeSigner or Show. The root's private
// key issues a certificate over a signer's public key record and a name; with the root's public
// record, Show recovers both. The file and path helpers print their own error, so an action that
// gets false from one just returns 1. Wrong usage ends with 2.
const char kRootNote[] =
    "Root private key. Keep it secret: whoever holds it can issue signer certificates\n"
    "that every program built with its public half accepts.\n";
const char kSignerNote[] =
    "Signer private key. Keep it secret: whoever holds it can sign archives in the name\n"
    "its certificate gives.\n";

// Command-line paths are native; the file helpers take our internal form.
bool Internal(const std::string& native, char* out) {
  if (!plat::FromNativePath(native.c_str(), out, kPathSize)) {
    std::fprintf(stderr, "vlr key: path too long: %s\n", native.c_str());
    return false;
  }
  return true;
}

// Key files are never replaced: a root key overwritten by mistake cannot be made again.
bool Absent(const std::string& native) {
  char path[kPathSize];
  if (!Internal(native, path)) return false;
  // A folder of this name would block the key file too, so it is refused here rather than after a
  // key has been generated.
  if (IsFile(path) || IsFolder(path)) {
    std::fprintf(stderr, "vlr key: %s exists; remove it first to make a new one\n",
                 native.c_str());
    return false;
  }
  return true;
}

bool SaveKeyPair(const crypto::RsaPrivateKey& key, const std::string& keyPath,
                 const char* note) {
  char path[kPathSize];
  if (!Internal(keyPath, path)) return false;
  if (!pack::SavePrivateKey(path, key, note)) {
    std::fprintf(stderr, "vlr key: cannot write %s\n", keyPath.c_str());
    return false;
  }
  return true;
}

bool LoadKey(const std::string& native, crypto::RsaPrivateKey& key) {
  char path[kPathSize];
  if (!Internal(native, path)) return false;
  if (!pack::LoadPrivateKey(path, key)) {
    std::fprintf(stderr, "vlr key: %s is not a readable private key\n", native.c_str());
    return false;
  }
  return true;
}

bool SaveRecord(const u8* bytes, std::size_t count, const std::string& native) {
  char path[kPathSize];
  if (!Internal(native, path)) return false;
  if (!pack::SaveBytes(path, bytes, count)) {
    std::fprintf(stderr, "vlr key: cannot write %s\n", native.c_str());
    return false;
  }
  return true;
}

bool LoadRecord(u8* bytes, std::size_t count, const std::string& native, const char* what) {
  char path[kPathSize];
  if (!Internal(native, path)) return false;
  if (!pack::LoadBytes(path, bytes, count)) {
    std::fprintf(stderr, "vlr key: %s is not a %s (%zu bytes)\n", native.c_str(), what, count);
    return false;
  }
  return true;
}

int MakeRoot(const std::string& name) {
  // Both names are checked before the slow key generation and before the first write, so that an
  // old .pub does not stop the command after a new .key has been written.
  if (!Absent(name + ".key") || !Absent(name + ".pub")) return 1;
  crypto::RsaPrivateKey key;
  u8 record[format::kKeyRecordSize];
  if (!key.Generate(pack::kKeyBits) || !pack::MakeKeyRecord(key, record)) {
    std::fprintf(stderr, "vlr key: key generation failed\n");
    return 1;
  }
  // The private key goes out first: if it cannot be written, no public half is left behind without
  // its key. When only the second write fails, the .key stays, and the next run stops at Absent
  // until it is removed.
  if (!SaveKeyPair(key, name + ".key", kRootNote) ||
      !SaveRecord(record, sizeof record, name + ".pub")) {
    return 1;
  }
  std::printf("root key: %s.key (secret), %s.pub (build with -DVLR_ROOT_KEY_FILE=%s.pub)\n",
              name.c_str(), name.c_str(), name.c_str());
  return 0;
}

int MakeSigner(const std::string& name, const std::string& rootPath, const char* signerName) {
  if (std::strlen(signerName) > pack::kSignerNameMax) {
    std::fprintf(stderr, "vlr key: the signer name may have at most %zu characters\n",
                 pack::kSignerNameMax);
    return 2;
  }
  if (!Absent(name + ".key") || !Absent(name + ".cert")) return 1;
  char ansiName[kPathSize];
  plat::LocalToAnsi(signerName, ansiName, sizeof ansiName);
  crypto::RsaPrivateKey root;
  // A wrong root path ends here, before time is spent on generating the signer's key.
  if (!LoadKey(rootPath, root)) return 1;
  crypto::RsaPrivateKey key;
  u8 record[format::kKeyRecordSize];
  u8 certificate[pack::kCertificateSize];
  if (!key.Generate(pack::kKeyBits) || !pack::MakeKeyRecord(key, record)) {
    std::fprintf(stderr, "vlr key: key generation failed\n");
    return 1;
  }
  if (!pack::MakeCertificate(root, record, ansiName, certificate)) {
    std::fprintf(stderr, "vlr key: %s cannot issue certificates (not a 1024-bit key, or the "
                 "name is too long)\n", rootPath.c_str());
    return 1;
  }
  if (!SaveKeyPair(key, name + ".key", kSignerNote) ||
      !SaveRecord(certificate, sizeof certificate, name + ".cert")) {
    return 1;
  }
  std::printf("signer key: %s.key (secret), certificate: %s.cert\n", name.c_str(),
              name.c_str());
  return 0;
}

// Recovers a certificate's contents with a root public key and prints what they say. Without
// --root the key is the one built into this program, so a certificate from another root is
// reported as not issued by it.
int Show(const std::string& certPath, const char* rootPath) {
  u8 certificate[pack::kCertificateSize];
  u8 root[format::kKeyRecordSize];
  if (!LoadRecord(certificate, sizeof certificate, certPath, "certificate")) return 1;
  const u8* key = engine::RootPublicKey();
  if (rootPath != nullptr) {
    if (!LoadRecord(root, sizeof root, rootPath, "public key record")) return 1;
    key = root;
  }
  u8 contents[format::kAuthCertificateSize];
  u32 length = 0;
  ResultCode result = kResultOk;
  // A return of 0 means that nothing could be recovered with this key. The length test also
  // refuses contents too short for a key record, which keeps the subtraction below from wrapping
  // around. The result code is not looked at: each failure gets the same message.
  if (engine::RsaRecover(certificate, sizeof certificate, contents, &length, sizeof contents,
                         key, &result) == 0 ||
      length < format::kKeyRecordSize) {
    std::fprintf(stderr, "vlr key: %s was not issued by %s\n", certPath.c_str(),
                 rootPath != nullptr ? rootPath : "the built-in root key");
    return 1;
  }
  char name[kPathSize] = {};
  const std::size_t nameLength = length - format::kKeyRecordSize;
  // The name is what follows the key record, and only the total length tells where it ends. The
  // buffer is zeroed and at most sizeof name - 1 bytes are copied, so a terminator remains.
  std::memcpy(name, contents + format::kKeyRecordSize,
              nameLength < sizeof name - 1 ? nameLength : sizeof name - 1);
  char local[kPathSize * 4];
  plat::AnsiToLocal(name, local, sizeof local);
  // The first two bytes hold the key size in bits, low byte first: 0x00 0x04 gives 0 | 4 << 8 =
  // 1024.
  std::printf("signer: %s\nkey: %u bits\n", local, contents[0] | contents[1] << 8);
  return 0;
}

int Usage() {
  std::fputs("usage: vlr key root NAME\n"
             "       vlr key signer --root ROOT.key --name TEXT NAME\n"
             "       vlr key show NAME.cert [--root ROOT.pub]\n", stderr);
  return 2;
}

}  // namespace

// Declared here because RunKey uses the text before its definition below; extern also gives the
// const array the external linkage it would not have by itself.
extern const char kKeyHelp[];

int RunKey(int argc, char** argv) {
  static const OptionSpec kKeyOptions[] = {
      {"root", 0, OptionArg::Separate},
      {"name", 0, OptionArg::Separate},
  };
  CanonicalArgs canon;
  if (const int code = PrepareArguments("key", kKeyHelp, argc, argv, kKeyOptions, nullptr, canon); code >= 0)
    return code;
  std::vector<char*> canonArgv = canon.Argv();
  // The last element of canonArgv is not an argument, so argc leaves it out. argv points into the
  // vector, which must not change size while the loop runs.
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  std::vector<const char*> operands;
  const char* root = nullptr;
  const char* name = nullptr;
  bool past = false;
  for (int i = 1; i < argc; ++i) {
    // Only what follows the operand mark is collected. Before it, anything that is neither the
    // mark nor one of the two options is passed over, so the loop relies on PrepareArguments to
    // put the mark in front of the operands.
    if (past) operands.push_back(argv[i]);
    else if (IsOperandMark(argv[i])) past = true;
    else if (std::strcmp(argv[i], "--root") == 0) root = argv[++i];
    else if (std::strcmp(argv[i], "--name") == 0) name = argv[++i];
  }
  if (operands.size() != 2) return Usage();
  const std::string action = operands[0];
  const char* target = operands[1];
  // An option that the action does not take leads to Usage: root takes neither, signer needs both,
  // show allows --root alone.
  if (action == "root" && root == nullptr && name == nullptr) return MakeRoot(target);
  if (action == "signer" && root != nullptr && name != nullptr) {
    return MakeSigner(target, root, name);
  }
  if (action == "show" && name == nullptr) return Show(target, root);
  return Usage();
}

extern const char kKeyHelp[] =
    "  Existing key files are never replaced.\n"
    "  vlr key root NAME\n"
    "      Creates a root key pair: NAME.key (private, PEM; keep it secret) and NAME.pub\n"
    "      (the 258-byte public key record; build the programs with\n"
    "      -DVLR_ROOT_KEY_FILE=NAME.pub so that they accept its certificates).\n"
    "  vlr key signer --root ROOT.key --name TEXT NAME\n"
    "      Creates a signer key pair and its certificate issued by the root key:\n"
    "      NAME.key (private; keep it secret) and NAME.cert (384 bytes). TEXT is the\n"
    "      signer name shown to users, at most 92 characters.\n"
    "  vlr key show NAME.cert [--root ROOT.pub]\n"
    "      Checks a certificate against the built-in root key (or ROOT.pub) and prints\n"
    "      the signer name.\n";

}  // namespace vlr::tool
