// The test-only archive writer: blocks, framing, ciphers, the authenticity block, the
// self-extractor's data block and volume names. See archive_writer.h.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "conformance/archive_writer.h"

#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <stdexcept>

namespace vlr::conf {

// ---- Blocks ---------------------------------------------------------------------------

Bytes Header(u8 type, u16 flags, const Bytes& body) {
  Bytes h;
  // The checksum slot is written as zero to hold its two bytes. It can be filled only after type,
  // flags, size and body are in place, since the checksum covers all of them.
  Put16(h, 0);
  Put8(h, type);
  Put16(h, flags);
  Put16(h, static_cast<u32>(7 + body.size()));
  Append(h, body);
  FixHeaderCrc(h);
  return h;
}

void FixHeaderCrc(Bytes& header) {
  // Starting at byte 2 leaves the checksum out of its own input, so the function can be run again
  // on a header that already has one. The header must be at least two bytes long.
  const u32 reg = CrcRegister(header.data() + 2, header.size() - 2);
  Set16(header.data(), reg & 0xFFFF);
}

Bytes MainBlock(u16 flags) {
  Bytes body;
  PutText(body, "-vlr-");
  Put8(body, 11);
  // Twelve zero bytes bring the block to 7 + 5 + 1 + 12 = 25. The signing tests drop a placeholder
  // main block by skipping exactly 25 bytes, so a change in this length must be made there too.
  body.resize(body.size() + 12, 0);
  return Header(kTypeMain, flags, body);  // 25 bytes
}

Bytes EndBlock(u16 flags) { return Header(kTypeEnd, flags, {}); }

Bytes FileBlock(const FileFields& f) {
  Bytes body;
  Put8(body, f.filterHeader);
  Put16(body, 0);
  Put8(body, f.infoByte);
  Put8(body, f.version);
  Put8(body, f.method);
  Put32(body, f.crc);
  Put32(body, f.attributes);
  Put32(body, f.dosTime);
  Put32(body, static_cast<u32>(f.packedSize));
  Put32(body, static_cast<u32>(f.unpackedSize));
  // The four-byte size fields above hold only the low halves. A packed size of 0x100000005 is
  // stored as 5 there and 1 here. With wide unset the high halves are not stored at all.
  if (f.wide) {
    Put32(body, static_cast<u32>(f.packedSize >> 32));
    Put32(body, static_cast<u32>(f.unpackedSize >> 32));
  }
  Put16(body, static_cast<u32>(f.name.size()));
  PutText(body, f.name);
  // The flag follows the presence of the high words, but a caller may also pass kFileWideSizes in
  // f.flags with wide unset. The block then announces words it does not hold.
  const u16 flags = static_cast<u16>(f.flags | (f.wide ? kFileWideSizes : 0));
  return Header(kTypeFile, flags, body);
}

Bytes FolderBlock(u16 flags, u32 attributes, const std::string& name) {
  Bytes body;
  Put32(body, attributes);
  Put16(body, static_cast<u32>(name.size()));
  PutText(body, name);
  return Header(kTypeFolder, flags, body);
}

Bytes CommentBlock(u16 flags, const Bytes& text) {
  // The text starts after six zero bytes of the body, that is at offset 13 of the whole block.
  Bytes body(6, 0);
  Append(body, text);
  return Header(kTypeComment, flags, body);
}

Bytes SubBlock(bool more, const std::string& tag, const Bytes& contents) {
  Bytes body;
  // A longer tag is cut to four characters. A shorter one is not padded, so the contents would
  // then start earlier in the block.
  PutText(body, tag.substr(0, 4));
  Append(body, contents);
  return Header(kTypeSub, more ? kFileSubBlocks : 0, body);
}

Bytes TimesSubBlock(bool more, u64 creation, u64 access, u64 write) {
  Bytes c;
  Put64(c, creation);
  Put64(c, access);
  Put64(c, write);
  return SubBlock(more, "PHVL", c);
}

Bytes RecoveryBlock(u32 value, u64 a, u64 b) {
  Bytes body(5, 0);
  Put32(body, value);
  // The second count goes before the first, the reverse of the parameter order. The whole header
  // is 7 + 5 + 4 + 8 + 8 = 32 bytes.
  Put64(body, b);
  Put64(body, a);
  return Header(kTypeRecovery, 0, body);
}

Archive& Archive::File(FileFields f, const Bytes& packed, const std::vector<Bytes>& subBlocks,
                       const std::optional<Bytes>& comment) {
  // Zero means "not set", so a size of zero cannot be forced onto an entry that has data. Any
  // other value is kept even if it disagrees with the data, which lets a fixture lie about the
  // size.
  if (f.packedSize == 0) f.packedSize = packed.size();
  Add(FileBlock(f));
  for (const auto& s : subBlocks) Add(s);
  if (comment) Add(*comment);
  // Empty data adds no piece, so an empty file also gets no entry of its own in the boundaries
  // that Serialize reports.
  if (!packed.empty()) Data(packed);
  return *this;
}

Archive& Archive::Stored(const std::string& name, const Bytes& data, u16 flags, u32 attributes,
                         u32 dosTime) {
  FileFields f;
  f.name = name;
  f.flags = flags;
  f.method = 0;
  f.crc = CrcRegister(data);
  f.attributes = attributes;
  f.dosTime = dosTime;
  f.packedSize = data.size();
  f.unpackedSize = data.size();
  return File(f, data);
}

Bytes Archive::Serialize(const std::string* headerPassword,
                         std::vector<std::size_t>* boundaries) const {
  Bytes out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Offsets are appended to whatever the vector already holds. For a framed header the offset is
    // that of its length word, not of the encrypted bytes.
    if (boundaries) boundaries->push_back(out.size());
    const Piece& p = pieces[i];
    // The main block stays readable because it carries the flag that announces encrypted headers.
    // Raw data is not framed either; it goes out as the caller supplied it.
    if (p.header && i > 0 && headerPassword)
      Append(out, FrameHeader(*headerPassword, p.bytes));
    else
      Append(out, p.bytes);
  }
  return out;
}

// ---- Ciphers --------------------------------------------------------------------------
namespace {

Bytes Digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr))
    throw std::runtime_error("digest failed");
  out.resize(n);
  return out;
}

void SetBlowfishKey(BF_KEY* key, const std::string& password) {
  // The cut comes before the hash, so two passwords that agree in their first 260 bytes give the
  // same key.
  const Bytes pw(password.begin(), password.begin() + std::min<std::size_t>(password.size(), 260));
  const Bytes k = Md5(pw);
  BF_set_key(key, 16, k.data());
}

Bytes BlowfishBlocks(const std::string& password, Bytes bytes, bool encrypt) {
  if (bytes.size() % 8) throw std::runtime_error("not whole Blowfish blocks");
  BF_KEY key;
  SetBlowfishKey(&key, password);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    // Left word from bytes 0-3, right word from bytes 4-7, both little-endian.
    BF_LONG d[2] = {Get32(&bytes[i]), Get32(&bytes[i + 4])};
    if (encrypt)
      BF_encrypt(d, &key);
    else
      BF_decrypt(d, &key);
    Set32(&bytes[i], static_cast<u32>(d[0]));
    Set32(&bytes[i + 4], static_cast<u32>(d[1]));
  }
  std::memset(&key, 0, sizeof key);
  return bytes;
}

}  // namespace

Bytes Md5(const Bytes& data) { return Digest(EVP_md5(), data); }
Bytes Sha256(const Bytes& data) { return Digest(EVP_sha256(), data); }
Bytes Sha512(const Bytes& data) { return Digest(EVP_sha512(), data); }

Bytes EncryptEntry(u32 kind, const std::string& password, const Bytes& packed) {
  const Bytes pw = ToBytes(password);
  // Any kind other than 1 takes the AES-256 path, here and in the choice of cipher below. The two
  // choices must agree, because MD5 yields the 16 key bytes of AES-128 and SHA-256 the 32 of
  // AES-256.
  const Bytes key = kind == 1 ? Md5(pw) : Sha256(pw);
  Bytes in = packed;
  // Rounds up to whole cipher blocks: 17 bytes become 32, while 16 stay 16. The true length is not
  // recorded here, so a reader has to get it from the entry's header.
  in.resize((in.size() + 15) / 16 * 16, 0);
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  // The input is already whole blocks, so OpenSSL's own padding is switched off; left on, it would
  // add one more 16-byte block. The chain stops at the first failing call, and the context is
  // freed before the throw.
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx, kind == 1 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(),
                                     nullptr, key.data(), nullptr) &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) &&
                  EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES failed");
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

Bytes EncryptHeaderBlocks(const std::string& password, Bytes bytes) {
  return BlowfishBlocks(password, std::move(bytes), true);
}
Bytes DecryptHeaderBlocks(const std::string& password, Bytes bytes) {
  return BlowfishBlocks(password, std::move(bytes), false);
}

Bytes FrameHeader(const std::string& password, const Bytes& header) {
  Bytes padded = header;
  padded.resize((padded.size() + 7) / 8 * 8, 0);
  Bytes out;
  // The stored length is the padded one, without the two bytes of the length word itself. A 7-byte
  // end block becomes 8 bytes and takes 10 in the file; a 520-byte block is whole already and
  // takes 522.
  Put16(out, static_cast<u32>(padded.size()));
  Append(out, EncryptHeaderBlocks(password, padded));
  return out;
}

// ---- Authenticity ---------------------------------------------------------------------

struct RsaKey {
  EVP_PKEY* pkey = nullptr;
};
void RsaKeyDeleter::operator()(RsaKey* key) const {
  // The check protects the access to key->pkey. The tests call the deleter directly on raw
  // pointers, which are null when loading the key failed.
  if (key) EVP_PKEY_free(key->pkey);
  delete key;
}

RsaKeyPtr GenerateRsaKey(int bits) {
  // The owner exists before the key is generated, so the throw below still releases it.
  RsaKeyPtr k(new RsaKey);
  k->pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!k->pkey) throw std::runtime_error("RSA key generation failed");
  return k;
}

RsaKeyPtr LoadPrivateKey(const std::string& pemPath) {
  BIO* bio = BIO_new_file(pemPath.c_str(), "r");
  // A file that cannot be opened and one that holds no usable PEM key both give a null pointer
  // instead of an exception, so callers must check the result.
  if (!bio) return nullptr;
  RsaKeyPtr k(new RsaKey);
  k->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k->pkey) return nullptr;
  return k;
}

namespace {
Bytes BigEndian128(const BIGNUM* bn) {
  Bytes out(128, 0);
  // Short numbers are filled with zeros on the left: an exponent of 65537 becomes 125 zero bytes
  // and then 01 00 01. A number over 128 bytes makes the call fail, which limits key records to
  // keys of at most 1024 bits.
  if (BN_bn2binpad(bn, out.data(), 128) != 128) throw std::runtime_error("number too long");
  return out;
}
}  // namespace

Bytes KeyRecord(const RsaKey& key) {
  // Starting from null makes OpenSSL allocate both numbers, so they belong to this function and
  // are freed below.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (!EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_N, &n) ||
      !EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_E, &e))
    throw std::runtime_error("no RSA parameters");
  Bytes rec;
  Put16(rec, static_cast<u32>(BN_num_bits(n)));
  Append(rec, BigEndian128(n));
  Append(rec, BigEndian128(e));
  BN_free(n);
  BN_free(e);
  return rec;
}

Bytes RsaPrivateRaw(const RsaKey& key, const Bytes& block) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
  Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(key.pkey)));
  std::size_t n = out.size();
  // With RSA_NO_PADDING OpenSSL takes the block as a plain number, so it must be as long as the
  // modulus and smaller in value. The leading 00 that PadType1 writes keeps it smaller.
  const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                  EVP_PKEY_sign(ctx, out.data(), &n, block.data(), block.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("RSA private operation failed");
  out.resize(n);
  return out;
}

Bytes PadType1(const Bytes& data, std::size_t k, std::size_t ffCount) {
  // For 68 data bytes and k = 128 this gives 128 - 3 - 68 = 57. The data may be at most k - 3
  // bytes long.
  if (ffCount == 0) ffCount = k - 3 - data.size();
  Bytes b;
  Put8(b, 0x00);
  Put8(b, 0x01);
  b.insert(b.end(), ffCount, 0xFF);
  Put8(b, 0x00);
  Append(b, data);
  // Only the total length is checked, so a count of 7 with 118 data bytes passes, since 3 + 7 +
  // 118 = 128. The tests use this to build padding that is too short.
  if (b.size() != k) throw std::runtime_error("padding does not fit");
  return b;
}

Bytes RsaSignPieces(const RsaKey& key, const Bytes& data, const std::vector<std::size_t>& cuts) {
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.pkey));
  Bytes out;
  std::size_t at = 0, piece = 0;
  while (at < data.size()) {
    // The limit of k - 11 leaves room for 00 01, eight FF bytes and 00. Once the given cuts are
    // used up, the remaining data is cut at this default size. Empty data yields no blocks.
    std::size_t n = piece < cuts.size() ? cuts[piece] : std::min(k - 11, data.size() - at);
    n = std::min(n, data.size() - at);
    const Bytes part(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    Append(out, RsaPrivateRaw(key, PadType1(part, k)));
    at += n;
    ++piece;
  }
  return out;
}

Bytes CertificateContents(const RsaKey& signer, const std::string& name) {
  Bytes c = KeyRecord(signer);
  PutText(c, name);
  Put8(c, 0);
  return c;
}

Bytes AuthenticityBlockFrom(const Bytes& certificate384, const Bytes& signature128, u16 hashKind) {
  Bytes body;
  Put8(body, 11);
  Append(body, certificate384);
  Append(body, signature128);
  Bytes b = Header(kTypeAuth, hashKind, body);
  // The sum is 7 header bytes, 1 format byte, 384 for the certificate and 128 for the signature.
  // The tests rely on these offsets: format byte at 7, certificate from 8, signature from 392.
  if (b.size() != 520) throw std::runtime_error("authenticity block is not 520 bytes");
  return b;
}

Bytes AuthenticityBlock(const Bytes& signedBytes, const Signature& sig, const RsaKey& root,
                        const RsaKey& signerKey) {
  // The contents are 258 + name + 1 bytes. An 18-character name gives 277, cut into 117, 117 and
  // 43, hence three blocks of 128. Names up to 92 characters fit; one more would need a fourth
  // block and fail the check below.
  const Bytes cert = RsaSignPieces(root, CertificateContents(signerKey, sig.signer));
  if (cert.size() != 384) throw std::runtime_error("certificate is not three blocks");
  // signedBytes must be the file exactly as stored up to this block, including any self-extractor
  // in front and with headers already encrypted. Kinds above 1 all use MD5.
  Bytes digest = sig.hashKind == 0 ? Sha512(signedBytes)
                 : sig.hashKind == 1 ? Sha256(signedBytes)
                                     : Md5(signedBytes);
  Bytes field = digest;
  Append(field, sig.digestTail);
  // The digest field is always 64 bytes, cut or filled with zeros. SHA-512 fills it alone, so a
  // tail is dropped; SHA-256 leaves 32 bytes for the tail and MD5 48. With the time the field is
  // 68 bytes, which fits one RSA block.
  field.resize(64, 0);
  Put32(field, sig.dosTime);
  return AuthenticityBlockFrom(cert, RsaSignPieces(signerKey, field), sig.hashKind);
}

// ---- Self-extracting files ------------------------------------------------------------

Bytes LanguageText() {
  // Windows-1252 text; 0xFC is a u with diaeresis.
  static const char* const kMessages[74] = {
      "OK", "Yes", "No", "Cancel", "Replace all", "&Install", "&Extract", "&About",
      "&Help", "...", "Cancel", "&Overwrite files without asking.",
      "Run '%s' after extraction.", "%s: %lu file(s)/folder(s) extracted/tested.",
      "Click 'Extract' to unpack\\nall files of this archive.",
      "Click 'Extract' to unpack all files into the target folder.",
      "Confirm file replace", "This folder already holds a file named '%1'.",
      "Replace the existing file", "with this one", "%3!d! bytes\\nmodified %1, %2",
      "%3!d! KB\\nmodified %1, %2", "Yes to &all", "Password", "The file %s is protected "
      "by a password. Please enter it.", "The directory of %s is protected by a password.",
      "Password", "Next medium", "Please insert medium %u in drive %s or give a new path.",
      "Please insert the last medium in drive %s.", "Choose the folder to extract to.",
      "Folder", "Drives", "The archive differs from the one that was signed! Open it anyway?",
      "The archive %s carries a valid signature. It was made on %s at %s by %s.",
      "CRC error.", "Access to a file was denied.", "This is not a valid archive.",
      "Not enough memory.", "The archive holds invalid data.", "The archive is protected by "
      "a password.", "Disk full.", "Stopped by the user.", "The file '%s' could not be run.",
      "Error (%u) in %s.", "Note", "Files: %lu   Errors: %lu   Warnings: %lu.",
      "Conformance extractor \xFC", "Install", "Target folder:", "Information", "Help",
      "Extractor - %s", "Digital signature", "Stop the installation?", "Extracting %s, %lu%%",
      "Testing %s, %lu%%", "File %s exists. Overwrite?", "(%s = %s | %s = %s)", "Always",
      "Cancel all", "File %s is encrypted. Password:", "Directory of %s is encrypted.",
      "Insert medium %lu in drive %s.", "-switch ...", "Switches", "-y: yes to all",
      "-p: path (e.g. pC:\\DOS)", "-t: test", "Any key", "( %s = %s )", "Always",
      "Extract %s to %s?", "Warning: %s is longer than eight characters."};
  std::string t = "[description]\r\n0 = English\r\n\r\n[data]\r\n";
  // The position in the array is the message number, so an entry added in the middle would
  // renumber all that follow. Some messages are split over two adjacent literals, which count as
  // one entry.
  for (int i = 0; i < 74; ++i) t += std::to_string(i) + " = " + kMessages[i] + "\r\n";
  return ToBytes(t);
}

Bytes DataBlock(const Bytes& languageText, const SfxSettingsFields& s) {
  Bytes b;
  PutText(b, "VL5SFX");
  Put32(b, 0x0001B0CE);
  Put32(b, 5);
  Put32(b, static_cast<u32>(languageText.size()));
  Append(b, languageText);
  // Each string is a 32-bit length and its bytes, with no terminator; an empty one is just a zero
  // length. Nothing marks where a field begins, so the order of the writes below is the layout
  // itself.
  auto text = [&b](const std::string& t) {
    Put32(b, static_cast<u32>(t.size()));
    PutText(b, t);
  };
  Put32(b, s.mode);
  Put32(b, s.reserved1);
  Put32(b, s.reserved2);
  text(s.introCaption);
  text(s.introText);
  Put32(b, s.introStyle);
  text(s.aboutText);
  text(s.targetFolder);
  text(s.runCommand);
  Put32(b, s.overwriteOption);
  Put32(b, s.silent);
  text(s.reserved3);
  text(s.mode2Command);
  text(s.mode2Command2);
  text(s.reserved4);
  Put32(b, s.reserved5);
  Put32(b, s.reserved6);
  return b;
}

Bytes SelfExtractor(const Bytes& module, const Bytes& dataBlock, const Bytes& archive) {
  Bytes f = module;
  // A longer module is left as it is, so the data block starts at 50000 or at the module's end,
  // whichever is later.
  if (f.size() < 50000) f.resize(50000, 0);
  Append(f, dataBlock);
  Append(f, archive);
  return f;
}

// ---- Volumes and times ----------------------------------------------------------------

std::string VolumeName(const std::string& first, u32 changes) {
  const std::string n = std::to_string(changes);
  // Numbers are filled to three digits and grow beyond that: 1 gives .001, 42 gives .042 and 1000
  // gives .1000.
  const std::string suffix = changes < 10 ? ".00" + n : changes < 100 ? ".0" + n : "." + n;
  const std::size_t sep = first.find_last_of("\\/");
  const std::size_t dot = first.find_last_of('.');
  // A dot before the last separator belongs to a folder name. "dir.d/arc" therefore becomes
  // "dir.d/arc.001", while "arc.vlr" becomes "arc.001".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return first + suffix;
  return first.substr(0, dot) + suffix;
}

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
i64 DaysFromCivil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets the month formula ignore it.
  y -= m <= 2;
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  // Day of the year counted from 1 March. For 2 October it is (153 * 7 + 2) / 5 + 2 - 1 = 215.
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 2012-10-02: 5 * 146097 + 4598 - 719468 = 15615.
  return era * 146097 + doe - 719468;
}
}  // namespace

u64 FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // No time zone is applied. A caller with a local time must subtract the offset itself, as the
  // signing test does.
  const i64 days = DaysFromCivil(year, month, day) + 134774;  // 1601-01-01 to 1970-01-01
  const i64 secs = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<u64>(secs) * 10000000ull;
}

u32 DosTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // Seven bits of year since 1980, four of month, five of day. 2012-10-02 gives 0x4142 and
  // 15:11:20 gives 0x796A, together the default 0x4142796A. Seconds are stored halved, so an odd
  // second is lost.
  const u32 date = static_cast<u32>(((year - 1980) << 9) | (month << 5) | day);
  const u32 time = static_cast<u32>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

Bytes SampleText(std::size_t n, u32 seed) {
  static const char* const kWords[] = {
      "archive", "volume", "block", "header", "entry", "window", "match", "literal",
      "distance", "length", "table", "code", "filter", "stream", "the", "of", "and", "a",
      "to", "in", "is", "every", "byte", "bit", "order", "little", "endian", "word"};
  Noise r(seed);
  Bytes out;
  while (out.size() < n) {
    // One draw decides the word, an optional number joined to it, and the separator, each from a
    // different shift of the value.
    const u32 x = r.Next();
    PutText(out, kWords[x % (sizeof kWords / sizeof *kWords)]);
    if ((x >> 8) % 7 == 0) PutText(out, std::to_string((x >> 12) % 1000));
    Put8(out, (x >> 20) % 11 == 0 ? '\n' : ' ');
  }
  // The loop stops after passing n, so the text is cut to size and may end inside a word.
  out.resize(n);
  return out;
}

}  // namespace vlr::conf
