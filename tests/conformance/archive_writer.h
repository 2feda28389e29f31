// A test-only writer of archives, volumes and self-extracting files, built block by block
// from the byte layouts of the format. It is deliberately simple and knows nothing of the
// product's writer: every field is placed by hand, and callers may set any field to a
// value no sound writer would use (hostile fixtures).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conformance/bytes.h"

namespace vlr::conf {

// Block types.
inline constexpr u8 kTypeMain = 0x52;       // "R"
inline constexpr u8 kTypeFile = 0x44;       // "D"
inline constexpr u8 kTypeFolder = 0x56;     // "V"
inline constexpr u8 kTypeComment = 0x43;    // "C"
inline constexpr u8 kTypeSub = 0x49;        // "I"
inline constexpr u8 kTypeRecovery = 0x58;   // "X"
inline constexpr u8 kTypeAuth = 0x41;       // "A"
inline constexpr u8 kTypeEnd = 0x53;        // "S"

// Main block flags.
inline constexpr u16 kMainEncryptedHeaders = 0x0002;
inline constexpr u16 kMainSolid = 0x0004;
inline constexpr u16 kMainVolumes = 0x0008;
inline constexpr u16 kMainLastVolume = 0x0010;
inline constexpr u16 kMainComment = 0x0020;
inline constexpr u16 kMainSigned = 0x2000;

// File and folder block flags.
inline constexpr u16 kFileAes128 = 0x0002;
inline constexpr u16 kFileSolid = 0x0004;
inline constexpr u16 kFileFromPrevious = 0x0008;
inline constexpr u16 kFileToNext = 0x0010;
inline constexpr u16 kFileComment = 0x0020;
inline constexpr u16 kFileOemName = 0x0040;
inline constexpr u16 kFileWideSizes = 0x0080;
inline constexpr u16 kFileAes256 = 0x1000;
inline constexpr u16 kFileSigned = 0x2000;
inline constexpr u16 kFileSubBlocks = 0x8000;
inline constexpr u16 DictionaryBits(u32 exponent) { return static_cast<u16>((exponent & 15) << 8); }

// Comment block flags.
inline constexpr u16 kCommentOem = 0x0040;
inline constexpr u16 kCommentUtf16 = 0x4000;

// A whole header: CRC, type, flags, size (set from the body) and the body. The CRC is the
// low half of the register over bytes 2 .. size-1.
Bytes Header(u8 type, u16 flags, const Bytes& body);
// Recomputes the CRC of a header in place (after a fixture edited its bytes).
void FixHeaderCrc(Bytes& header);

Bytes MainBlock(u16 flags);
Bytes EndBlock(u16 flags = 0);

struct FileFields {
  std::string name;
  u16 flags = 0;             // kFileWideSizes is added when wide is set
  u8 filterHeader = 0;
  u8 infoByte = 20;
  u8 version = 20;
  u8 method = 0;
  u32 crc = 0;
  u32 attributes = 0x20;
  u32 dosTime = 0x4142796A;  // 2012-10-02 15:11:20
  u64 packedSize = 0;
  u64 unpackedSize = 0;
  bool wide = false;         // the two high size words are present
};
Bytes FileBlock(const FileFields& f);
Bytes FolderBlock(u16 flags, u32 attributes, const std::string& name);
Bytes CommentBlock(u16 flags, const Bytes& text);
// A sub-block; `more` announces another sub-block after this one.
Bytes SubBlock(bool more, const std::string& tag, const Bytes& contents);
Bytes TimesSubBlock(bool more, u64 creation, u64 access, u64 write);
// The recovery block's header; 512 * a + 2 * b bytes of recovery data follow it.
Bytes RecoveryBlock(u32 value, u64 a, u64 b);

// One stretch of an archive file: a block header (subject to the encrypted framing when
// the archive has encrypted headers) or raw bytes (packed or recovery data).
struct Piece {
  bool header;
  Bytes bytes;
};

// The blocks of one archive or volume, in file order. The first piece is the main block,
// which is never framed.
class Archive {
 public:
  Archive& Add(const Bytes& header) {
    pieces.push_back({true, header});
    return *this;
  }
  Archive& Data(const Bytes& raw) {
    pieces.push_back({false, raw});
    return *this;
  }
  // A file block with its data: packedSize is taken from `packed` unless set already,
  // sub-blocks and the comment block follow the file block (the flags must announce them).
  Archive& File(FileFields f, const Bytes& packed, const std::vector<Bytes>& subBlocks = {},
                const std::optional<Bytes>& comment = std::nullopt);
  // A stored (method 0) file: CRC and sizes from the data.
  Archive& Stored(const std::string& name, const Bytes& data, u16 flags = 0, u32 attributes = 0x20,
                  u32 dosTime = 0x4142796A);

  // The bytes on disk. With a header password every header after the main block is stored
  // as a 16-bit length L and L bytes encrypted with the header cipher (zero padding up to
  // whole 8-byte blocks). `boundaries`, when given, receives the offset of every piece.
  Bytes Serialize(const std::string* headerPassword = nullptr,
                  std::vector<std::size_t>* boundaries = nullptr) const;

  std::vector<Piece> pieces;
};

// ---- Ciphers (OpenSSL directly) ------------------------------------------------------
Bytes Md5(const Bytes& data);
Bytes Sha256(const Bytes& data);
Bytes Sha512(const Bytes& data);
// Packed data of an encrypted entry: zero-padded to whole 16-byte blocks, each encrypted by
// itself with AES-128 (kind 1, key MD5 of the password) or AES-256 (kind 2, key SHA-256).
Bytes EncryptEntry(u32 kind, const std::string& password, const Bytes& packed);
// The header cipher on whole 8-byte blocks: Blowfish with the 16-byte key MD5(password
// cut to 260 bytes); each block is two little-endian words, left word from bytes 0-3.
Bytes EncryptHeaderBlocks(const std::string& password, Bytes bytes);
Bytes DecryptHeaderBlocks(const std::string& password, Bytes bytes);
// The encrypted framing of one header.
Bytes FrameHeader(const std::string& password, const Bytes& header);

// ---- Authenticity ---------------------------------------------------------------------
struct RsaKey;  // an OpenSSL key pair
struct RsaKeyDeleter {
  void operator()(RsaKey* key) const;
};
using RsaKeyPtr = std::unique_ptr<RsaKey, RsaKeyDeleter>;
RsaKeyPtr GenerateRsaKey(int bits = 1024);
RsaKeyPtr LoadPrivateKey(const std::string& pemPath);
// The 258-byte key record: bit count (u16), modulus and exponent as 128 big-endian bytes.
Bytes KeyRecord(const RsaKey& key);
// The private-key operation on one block whose type 1 padding the caller has laid out
// (128 bytes for a 1024-bit key).
Bytes RsaPrivateRaw(const RsaKey& key, const Bytes& block);
// 00 01, FF bytes, 00 and the data in exactly k bytes (ffCount 0: as many as fill the
// block; a count below 8 with data of k - 3 - ffCount bytes makes a malformed block).
Bytes PadType1(const Bytes& data, std::size_t k, std::size_t ffCount = 0);
// RSA blocks of `data`, cut into pieces of at most k - 11 bytes (or the sizes given).
Bytes RsaSignPieces(const RsaKey& key, const Bytes& data, const std::vector<std::size_t>& cuts = {});

struct Signature {
  u16 hashKind = 0;              // 0 SHA-512, 1 SHA-256, 2 MD5
  std::string signer = "Conformance Signer";
  u32 dosTime = 0x4142796A;      // 2012-10-02 15:11:20 local
  Bytes digestTail;              // bytes after the digest in the 64-byte field (default zero)
};
// The certificate contents: signer key record and name.
Bytes CertificateContents(const RsaKey& signer, const std::string& name);
// The 520-byte authenticity block over the signed bytes.
Bytes AuthenticityBlock(const Bytes& signedBytes, const Signature& sig, const RsaKey& root,
                        const RsaKey& signerKey);
Bytes AuthenticityBlockFrom(const Bytes& certificate384, const Bytes& signature128, u16 hashKind);

// ---- Self-extracting files -----------------------------------------------------------
struct SfxSettingsFields {
  u32 mode = 0, reserved1 = 0, reserved2 = 0;
  std::string introCaption, introText;
  u32 introStyle = 0;
  std::string aboutText, targetFolder, runCommand;
  u32 overwriteOption = 0, silent = 1;
  std::string reserved3, mode2Command, mode2Command2, reserved4;
  u32 reserved5 = 0, reserved6 = 0;
};
// The INI language text: Windows-1252, CR LF, [description] 0= and [data] 0 to 73, message
// 34 with exactly four "%s".
Bytes LanguageText();
Bytes DataBlock(const Bytes& languageText, const SfxSettingsFields& settings);
// The module padded with zeros to at least 50000 bytes, the data block, the archive.
Bytes SelfExtractor(const Bytes& module, const Bytes& dataBlock, const Bytes& archive);

// ---- Volumes ------------------------------------------------------------------------
// Name of volume k + 1 after k changes: the extension of `first` replaced by .001 ....
std::string VolumeName(const std::string& first, u32 changes);

// ---- Times ---------------------------------------------------------------------------
// The FILETIME (100 ns since 1601-01-01) of a calendar time, computed without any library.
u64 FileTimeOf(int year, int month, int day, int hour, int minute, int second);
u32 DosTimeOf(int year, int month, int day, int hour, int minute, int second);

}  // namespace vlr::conf
