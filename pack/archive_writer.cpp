// Writing VLR archives block by block (see archive_writer.h).
#include "pack/archive_writer.h"

#include <cstring>

#include "common/crc32.h"
#include "common/format.h"

namespace vlr::pack {

using namespace vlr::format;

namespace {

// Stored bytes and encrypted packed data move in steps of 1 MiB: few write calls, and the
// archive lands in the system's file cache in large pieces, which is what reading it back
// (extraction maps it) handles fastest.
constexpr std::size_t kCopyBytes = 1u << 20;

// Entries this close to 4 GiB get the high size words: their packed data may be a little
// longer than their bytes.
constexpr u64 kLargeFrom = 0xFFFF0000ull;

void SealHeader(std::vector<u8>& h) {
  Put16(h.data() + kOffSize, static_cast<u32>(h.size()));
  Put16(h.data() + kOffCrc, HeaderCrc(h.data() + kOffType, h.size() - kOffType));
}

std::vector<u8> TimesSubBlock(const EntryInfo& e) {
  std::vector<u8> h(kTimesBlockSize, 0);
  h[kOffType] = kTypeSubBlock;
  std::memcpy(h.data() + kOffSubTag, kTagTimes, 4);
  Put64(h.data() + kOffTimesCreation, e.creationTime);
  Put64(h.data() + kOffTimesAccess, e.accessTime);
  Put64(h.data() + kOffTimesWrite, e.writeTime);
  SealHeader(h);
  return h;
}

std::vector<u8> UnixSubBlock(const EntryInfo& e) {
  const std::size_t fixed = e.ownerIds ? kUnixOwnerSize : kUnixFixedSize;
  std::vector<u8> h(fixed + e.linkTarget.size(), 0);
  h[kOffType] = kTypeSubBlock;
  std::memcpy(h.data() + kOffSubTag, kTagUnix, 4);
  Put32(h.data() + kOffUnixMode, e.unixMode);
  Put32(h.data() + kOffUnixFlags,
        (e.ownerIds ? kUnixFlagOwner : 0) | (e.hardLink ? kUnixFlagHardLink : 0));
  if (e.ownerIds) {
    Put32(h.data() + kOffUnixUid, e.uid);
    Put32(h.data() + kOffUnixGid, e.gid);
  }
  if (!e.linkTarget.empty()) std::memcpy(h.data() + fixed, e.linkTarget.data(), e.linkTarget.size());
  SealHeader(h);
  return h;
}

// The bytes of an entry as the encoder reads them, with their CRC register.
class CrcSource final : public ByteSource {
 public:
  CrcSource(ByteSource& inner, u32 start) : crc(start), inner_(inner) {}
  i64 Read(u8* buffer, std::size_t count) override {
    const i64 got = inner_.Read(buffer, count);
    if (got > 0) crc = Crc32Update(crc, buffer, static_cast<std::size_t>(got));
    return got;
  }
  u32 crc;

 private:
  ByteSource& inner_;
};

}  // namespace

u32 EntryEncoder::CrcStart() const { return kCrcStart; }

std::vector<u8> CommentBlock(const CommentText& comment) {
  std::vector<u8> h(kCommentFixedSize + comment.bytes.size(), 0);
  h[kOffType] = kTypeComment;
  u32 flags = 0;
  if (comment.encoding == TextEncoding::Oem) flags = kCommentOem;
  if (comment.encoding == TextEncoding::Utf16) flags = kCommentUtf16;
  Put16(h.data() + kOffFlags, flags);
  if (!comment.bytes.empty())
    std::memcpy(h.data() + kCommentFixedSize, comment.bytes.data(), comment.bytes.size());
  SealHeader(h);
  return h;
}

namespace {

// The blocks that follow an entry's header, its times and its comment; returns the header
// flags that announce them.
u32 EntryFollowers(const EntryInfo& entry, std::vector<std::vector<u8>>& extra) {
  u32 flags = 0;
  // The sub-block chain: each one but the last says that another follows.
  std::vector<std::vector<u8>> chain;
  if (entry.hasTimes) chain.push_back(TimesSubBlock(entry));
  if (entry.hasUnix) chain.push_back(UnixSubBlock(entry));
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    Put16(chain[k].data() + kOffFlags, Get16(chain[k].data() + kOffFlags) | kFlagSubBlockFollows);
    SealHeader(chain[k]);
  }
  if (!chain.empty()) flags |= kFlagSubBlockFollows;
  for (auto& block : chain) extra.push_back(std::move(block));
  if (entry.comment.present) {
    flags |= kFileComment;
    extra.push_back(CommentBlock(entry.comment));
  }
  return flags;
}

}  // namespace

bool StoredEncoder::Encode(ByteSource& input, u64 size, bool, ByteSink& output) {
  std::vector<u8> buffer(size < kCopyBytes ? static_cast<std::size_t>(size) : kCopyBytes);
  while (size > 0) {
    const std::size_t want = size < kCopyBytes ? static_cast<std::size_t>(size) : kCopyBytes;
    const i64 got = input.Read(buffer.data(), want);
    if (got <= 0) return false;
    if (!output.Write(buffer.data(), static_cast<std::size_t>(got))) return false;
    size -= static_cast<u64>(got);
  }
  return true;
}

// Where an encoder's packed bytes go: encrypted in whole cipher blocks when the entry is
// encrypted, then into the volumes, with a new part whenever a volume is full.
class ArchiveWriter::PartSink final : public ByteSink {
 public:
  PartSink(ArchiveWriter& writer, std::vector<u8> header, u64 headerPosition,
           PackedCipher* cipher, const CrcSource& source)
      : w_(writer), header_(std::move(header)), position_(headerPosition), cipher_(cipher),
        source_(source) {
    large_ = (Get16(header_.data() + kOffFlags) & kFileLargeSizes) != 0;
  }

  bool Write(const u8* data, std::size_t count) override {
    given_ += count;
    if (cipher_ == nullptr) return Emit(data, count);
    while (count > 0) {
      const std::size_t take = count < kCopyBytes - pending_.size() ? count : kCopyBytes - pending_.size();
      pending_.insert(pending_.end(), data, data + take);
      data += take;
      count -= take;
      const std::size_t whole = pending_.size() & ~static_cast<std::size_t>(15);
      if (whole == kCopyBytes || (count == 0 && whole > 0)) {
        cipher_->Encrypt(pending_.data(), whole);
        if (!Emit(pending_.data(), whole)) return false;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
      }
    }
    return true;
  }

  // Pads the cipher's last block and closes the last part with the entry's CRC.
  bool Finish() {
    if (cipher_ != nullptr && !pending_.empty()) {
      pending_.resize((pending_.size() + 15) & ~static_cast<std::size_t>(15), 0);
      cipher_->Encrypt(pending_.data(), pending_.size());
      if (!Emit(pending_.data(), pending_.size())) return false;
      pending_.clear();
    }
    return ClosePart(false);
  }

  u64 Given() const { return given_; }  // packed bytes the encoder handed over

 private:
  bool Emit(const u8* data, std::size_t count) {
    while (count > 0) {
      u64 room = w_.volumes_.Room();
      if (room == 0) {
        if (!ClosePart(true) || !w_.volumes_.NextVolume() || !OpenContinuation()) return false;
        room = w_.volumes_.Room();
        if (room == 0) return w_.Fail("the volume size is too small");
      }
      const std::size_t n = room < count ? static_cast<std::size_t>(room) : count;
      if (!w_.volumes_.WriteData(data, n)) return false;
      partPacked_ += n;
      data += n;
      count -= n;
    }
    return true;
  }

  // Writes the final fields of the current part into its header.
  bool ClosePart(bool continues) {
    if (!large_ && partPacked_ > 0xFFFFFFFFull) return w_.Fail("packed data too long");
    u32 flags = Get16(header_.data() + kOffFlags);
    flags = continues ? (flags | kFileContinues) : (flags & ~kFileContinues);
    Put16(header_.data() + kOffFlags, flags);
    Put32(header_.data() + kOffFileCrc, source_.crc);
    Put32(header_.data() + kOffFilePackedLow, static_cast<u32>(partPacked_));
    if (large_) Put32(header_.data() + kOffFilePackedHigh, static_cast<u32>(partPacked_ >> 32));
    SealHeader(header_);
    return w_.volumes_.PatchHeader(position_, header_.data(), static_cast<u32>(header_.size()));
  }

  // The first block of the next volume: the same file block marked as continued, without
  // sub-blocks and comment.
  bool OpenContinuation() {
    u32 flags = Get16(header_.data() + kOffFlags);
    flags &= ~(kFileContinues | kFileComment | kFlagSubBlockFollows);
    flags |= kFileContinued;
    Put16(header_.data() + kOffFlags, flags);
    Put32(header_.data() + kOffFilePackedLow, 0);
    if (large_) Put32(header_.data() + kOffFilePackedHigh, 0);
    SealHeader(header_);
    partPacked_ = 0;
    return w_.volumes_.WriteHeader(header_.data(), static_cast<u32>(header_.size()), &position_);
  }

  ArchiveWriter& w_;
  std::vector<u8> header_;   // the current part's file block (plain)
  u64 position_;             // its offset in the current volume
  PackedCipher* cipher_;
  const CrcSource& source_;
  bool large_ = false;
  u64 partPacked_ = 0;       // packed bytes of the current part
  u64 given_ = 0;
  std::vector<u8> pending_;  // bytes waiting for a whole cipher block
};

bool ArchiveWriter::Fail(const std::string& message, ResultCode code) {
  if (error_.empty() && *volumes_.Error() == '\0') {
    error_ = message;
    code_ = code;
  }
  return false;
}

bool ArchiveWriter::CheckComment(const CommentText& comment) {
  if (comment.present && comment.bytes.size() > kMaxCommentBytes)
    return Fail("comment longer than 8179 bytes");
  return true;
}

bool ArchiveWriter::Create(const char* path, const ArchiveSettings& settings) {
  settings_ = settings;
  firstFile_ = true;
  if (!CheckComment(settings_.comment)) return false;
  VolumeSettings v;
  v.prefix = settings_.prefix.data();
  v.prefixSize = settings_.prefix.size();
  v.volumeSize = settings_.volumeSize;
  v.mainFlags = (settings_.solid ? kMainSolid : 0) | (settings_.signedArchive ? kFlagSigned : 0) |
                (settings_.headerCipher != nullptr ? kMainFlagEncryptedHeaders : 0);
  v.headerCipher = settings_.headerCipher;
  v.sealer = settings_.sealer;
  if (settings_.comment.present) {
    commentBlock_ = CommentBlock(settings_.comment);
    v.comment = commentBlock_.data();
    v.commentSize = static_cast<u32>(commentBlock_.size());
  }
  return volumes_.Open(path, v);
}

bool ArchiveWriter::MakeRoom(u64 need) {
  if (volumes_.Room() >= need) return true;
  if (volumes_.Fresh()) return Fail("the volume size is too small for an entry's headers");
  return volumes_.NextVolume() && (volumes_.Room() >= need || Fail("the volume size is too small for an entry's headers"));
}

bool ArchiveWriter::WriteBlocks(const std::vector<u8>& main, const std::vector<std::vector<u8>>& extra,
                                u64 dataRoom, u64* mainPosition) {
  u64 need = volumes_.DiskLength(static_cast<u32>(main.size())) + dataRoom;
  for (const auto& b : extra) need += volumes_.DiskLength(static_cast<u32>(b.size()));
  if (!MakeRoom(need)) return false;
  if (!volumes_.WriteHeader(main.data(), static_cast<u32>(main.size()), mainPosition)) return false;
  for (const auto& block : extra) {
    u64 unused = 0;
    if (!volumes_.WriteHeader(block.data(), static_cast<u32>(block.size()), &unused)) return false;
  }
  return true;
}

bool ArchiveWriter::AddFolder(const EntryInfo& entry) {
  std::string name = entry.name;
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (name.empty() || name.size() > kMaxNameLength)
    return Fail("folder name empty or longer than 270 bytes: " + entry.name);
  if (!CheckComment(entry.comment)) return false;
  u32 flags = (entry.oemName ? kFileOemName : 0) | (settings_.signedArchive ? kFlagSigned : 0);
  std::vector<std::vector<u8>> extra;
  flags |= EntryFollowers(entry, extra);
  std::vector<u8> h(kFolderFixedSize, 0);
  h[kOffType] = kTypeFolder;
  Put16(h.data() + kOffFlags, flags);
  Put32(h.data() + kOffFolderAttributes, entry.attributes | kAttrFolder);
  Put16(h.data() + kOffFolderNameLength, static_cast<u32>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  SealHeader(h);
  u64 position = 0;
  return WriteBlocks(h, extra, 0, &position);
}

bool ArchiveWriter::AddFile(const EntryInfo& entry, ByteSource& data, EntryEncoder& encoder) {
  if (entry.name.empty() || entry.name.size() > kMaxNameLength)
    return Fail("file name empty or longer than 270 bytes: " + entry.name);
  if (!CheckComment(entry.comment)) return false;
  const bool large = entry.size >= kLargeFrom;
  const bool solid = settings_.solid && !firstFile_;
  u32 flags = ((entry.dictionaryExponent & 15) << kFileDictionaryShift) |
              (solid ? kFileSolid : 0) | (entry.oemName ? kFileOemName : 0) |
              (large ? kFileLargeSizes : 0) | (settings_.signedArchive ? kFlagSigned : 0);
  if (entry.cipher != nullptr)
    flags |= entry.cipher->Kind() == 1 ? kFileFlagAes128 : kFileFlagAes256;
  std::vector<std::vector<u8>> extra;
  flags |= EntryFollowers(entry, extra);
  const u32 fixed = large ? kFileFixedSizeLarge : kFileFixedSize;
  std::vector<u8> h(fixed, 0);
  h[kOffType] = kTypeFile;
  Put16(h.data() + kOffFlags, flags);
  h[kOffFileFilterHeader] = encoder.FilterHeader() ? 1 : 0;
  h[kOffFileInfoByte] = kInfoByte;
  h[kOffFileVersion] = encoder.Version();
  h[kOffFileMethod] = encoder.Method();
  Put32(h.data() + kOffFileCrc, kCrcStart);
  Put32(h.data() + kOffFileAttributes, entry.attributes);
  Put32(h.data() + kOffFileTime, entry.dosTime);
  Put32(h.data() + kOffFileUnpackedLow, static_cast<u32>(entry.size));
  if (large) Put32(h.data() + kOffFileUnpackedHigh, static_cast<u32>(entry.size >> 32));
  Put16(h.data() + fixed - 2, static_cast<u32>(entry.name.size()));
  h.insert(h.end(), entry.name.begin(), entry.name.end());
  SealHeader(h);

  // At least one data byte goes into the volume of the header.
  u64 position = 0;
  if (!WriteBlocks(h, extra, entry.size > 0 ? 1 : 0, &position)) return false;

  const u64 dataStart = volumes_.Position();
  const u32 volume = volumes_.Count();
  // Writes the data behind `header`. In an archive that is not solid, packed data longer
  // than the bytes is left unfinished instead, with `longer` set, once the source is back
  // at its start (and while the data is still in the header's volume).
  const auto write = [&](EntryEncoder& e, std::vector<u8> header, bool* longer) {
    CrcSource source(data, e.CrcStart());
    PartSink sink(*this, std::move(header), position, entry.cipher, source);
    if (!e.Encode(source, entry.size, solid, sink))
      return Fail("cannot read " + entry.name, kResultFileAccess);
    *longer = e.Method() != 0 && !settings_.solid && sink.Given() > entry.size &&
              volumes_.Count() == volume && data.Rewind();
    return *longer || sink.Finish();
  };
  bool longer = false;
  if (!write(encoder, h, &longer)) return false;
  if (longer) {
    // Stored instead: the same header with method 0 and no filter header, then the bytes.
    StoredEncoder stored;
    h[kOffFileFilterHeader] = 0;
    h[kOffFileMethod] = stored.Method();
    SealHeader(h);
    if (!volumes_.CutBack(dataStart) || !write(stored, std::move(h), &longer)) return false;
  }
  firstFile_ = false;
  return true;
}

bool ArchiveWriter::AddBlock(const u8* header, u32 size) {
  u64 position = 0;
  return MakeRoom(volumes_.DiskLength(size)) && volumes_.WriteHeader(header, size, &position);
}

bool ArchiveWriter::ReserveBlock(u32 size) { return MakeRoom(volumes_.DiskLength(size)); }

bool ArchiveWriter::Finish() { return volumes_.Finish(); }

void ArchiveWriter::Abort() { volumes_.Abort(); }

}  // namespace vlr::pack
