// Writing VLR archives: the main block, the archive comment, file entries (their block,
// the times sub-block, the entry comment and the packed data) and folder entries, split
// into volumes of a given size when asked, and the end block.
//
// An entry's packed data comes from an EntryEncoder: StoredEncoder copies the bytes
// (method 0); compressing encoders plug in the same way. A file block is written before
// its data with the sizes known so far and rewritten once the data is complete. When the
// data reaches the end of a volume, the part there gets the "continues" flag and its own
// packed size, and the next volume starts with a continuation block (same name, flag
// "continued") for the rest; the last part carries the CRC of the whole entry.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/result.h"
#include "common/types.h"
#include "pack/volume_writer.h"

namespace vlr::pack {

// Bytes of an entry as the writer reads them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual i64 Read(u8* buffer, std::size_t count) = 0;  // 0 at the end, -1 on an error
  // Goes back to the first byte, for an entry written a second time; false when the
  // source cannot.
  virtual bool Rewind() { return false; }
};

// Packed bytes as an encoder hands them on.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const u8* data, std::size_t count) = 0;
};

// An open file read from its current position (the handle stays the caller's).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(FileHandle file) : file_(file), start_(FilePosition(file)) {}
  i64 Read(u8* buffer, std::size_t count) override { return ReadBytes(file_, buffer, count); }
  bool Rewind() override { return start_ >= 0 && SeekFile(file_, start_, SeekOrigin::Begin) == start_; }

 private:
  FileHandle file_;
  i64 start_;  // where reading began
};

// Bytes in memory (they stay the caller's and must outlive the source).
class MemorySource final : public ByteSource {
 public:
  MemorySource(const u8* data, std::size_t size)
      : begin_(data), size_(size), data_(data), left_(size) {}
  explicit MemorySource(const std::vector<u8>& data) : MemorySource(data.data(), data.size()) {}
  i64 Read(u8* buffer, std::size_t count) override {
    const std::size_t n = count < left_ ? count : left_;
    if (n) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return static_cast<i64>(n);
  }
  bool Rewind() override {
    data_ = begin_;
    left_ = size_;
    return true;
  }

 private:
  const u8* begin_;
  std::size_t size_;
  const u8* data_;    // the next byte to read
  std::size_t left_;  // bytes not read yet
};

// Packed bytes appended to a vector (the caller's).
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<u8>& out) : out_(out) {}
  bool Write(const u8* data, std::size_t count) override {
    out_.insert(out_.end(), data, data + count);
    return true;
  }

 private:
  std::vector<u8>& out_;
};

// Turns an entry's bytes into its packed data.
class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;
  virtual u8 Version() const = 0;       // format version written into the file block
  virtual u8 Method() const = 0;        // method byte
  virtual bool FilterHeader() const { return false; }  // the packed data starts with one
  // The CRC register the entry's CRC starts from: kCrcStart, or that continued over bytes
  // the method counts before the entry's own (the 18 header bytes of method 5).
  virtual u32 CrcStart() const;
  // Reads exactly `size` bytes from `input` and writes the packed data to `output`.
  // `solid`: the entry continues the history of the previous one. False when the input
  // ended early or failed, or the output failed.
  virtual bool Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) = 0;
};

// Method 0: the bytes as they are.
class StoredEncoder final : public EntryEncoder {
 public:
  u8 Version() const override { return 20; }
  u8 Method() const override { return 0; }
  bool Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) override;
};

// The cipher of encrypted entries (supplied by the encryption code).
class PackedCipher {
 public:
  virtual ~PackedCipher() = default;
  virtual u32 Kind() const = 0;  // 1 AES-128, 2 AES-256
  // Encrypts `length` bytes in place; `length` is a multiple of 16.
  virtual void Encrypt(u8* data, std::size_t length) = 0;
};

// Text encodings of comment blocks.
enum class TextEncoding { Ansi, Oem, Utf16 };

struct CommentText {
  std::vector<u8> bytes;  // the text as stored, already in its encoding; empty: no comment
  TextEncoding encoding = TextEncoding::Ansi;
  bool present = false;   // a comment block is written (it may be empty)
};

struct ArchiveSettings {
  bool solid = false;                // solid archive: every file after the first continues it
  bool signedArchive = false;        // the archive will carry an authenticity block
  VolumeSealer* sealer = nullptr;    // closes every volume but the last (see volume_writer.h)
  u64 volumeSize = 0;                // 0: one file
  std::vector<u8> prefix;            // written before the archive (module and data block)
  CommentText comment;               // archive comment
  HeaderCipher* headerCipher = nullptr;  // encrypted headers
};

// One entry as the caller describes it.
struct EntryInfo {
  std::string name;          // relative, backslash-separated, ANSI (OEM with oemName)
  bool oemName = false;
  u32 attributes = 0;        // Windows attributes
  u32 dosTime = 0;           // DOS date (high half) and time, local time
  bool hasTimes = false;     // write the times sub-block
  FileTime creationTime = 0, accessTime = 0, writeTime = 0;  // UTC
  u64 size = 0;              // bytes of a file entry
  u32 dictionaryExponent = 0;  // 0..15: the decoder's window is 2^(d+15) bytes
  CommentText comment;       // entry comment
  PackedCipher* cipher = nullptr;  // encrypts the packed data
  bool hasUnix = false;      // write the Unix sub-block
  u32 unixMode = 0;          // st_mode: type and permission bits
  bool ownerIds = false;     // also the owner's numeric ids
  u32 uid = 0, gid = 0;
  std::string linkTarget;    // a symbolic link's target (the entry then has no data)
  bool hardLink = false;     // linkTarget is the stored name of an earlier entry instead
};

class ArchiveWriter {
 public:
  static constexpr u32 kMaxNameLength = 270;
  static constexpr u32 kMaxCommentBytes = 8192 - 13;

  ArchiveWriter() = default;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates the first volume at `path` (Windows-style) with the prefix, the main block and
  // the archive comment.
  bool Create(const char* path, const ArchiveSettings& settings);
  bool AddFolder(const EntryInfo& entry);
  // A file entry. In an archive that is not solid, packed data that came out longer than
  // the entry's bytes is replaced by the bytes themselves (method 0), as long as the data
  // can be read again and has stayed in the volume of its header.
  bool AddFile(const EntryInfo& entry, ByteSource& data, EntryEncoder& encoder);
  // Writes a finished block header (such as the authenticity block) through the framing.
  bool AddBlock(const u8* header, u32 size);
  // Makes sure a block of `size` plain bytes fits into the current volume (starting the
  // next one when it does not), so that a following AddBlock of that size stays at
  // VolumePosition(). The signature block is made this way over the bytes before it.
  bool ReserveBlock(u32 size);
  // Marks the current volume as the last one before Finish (see VolumeWriter::MarkLast).
  bool MarkLastVolume() { return volumes_.MarkLast(); }
  // Writes the end block and closes the last volume.
  bool Finish();
  // Closes and removes everything written.
  void Abort();

  const char* Error() const { return error_.empty() ? volumes_.Error() : error_.c_str(); }
  // 28004 a write failed, 28002 another file failure, 28008 something the format cannot hold.
  ResultCode ErrorCode() const { return error_.empty() ? volumes_.ErrorCode() : code_; }
  // The file of the current volume as it is being written (a temporary name until Finish).
  const char* VolumePath() const { return volumes_.Path(); }
  u64 VolumePosition() const { return volumes_.Position(); }   // offset in it
  u32 VolumeCount() const { return volumes_.Count(); }

 private:
  class PartSink;
  bool Fail(const std::string& message, ResultCode code = kResultBadArgument);
  bool CheckComment(const CommentText& comment);
  // Starts a new volume when `need` bytes do not fit into this one.
  bool MakeRoom(u64 need);
  // Writes an entry's header and the blocks after it into one volume that also has room
  // for `dataRoom` more bytes (a new volume when this one has not); mainPosition receives
  // where the header went.
  bool WriteBlocks(const std::vector<u8>& main, const std::vector<std::vector<u8>>& extra,
                   u64 dataRoom, u64* mainPosition);

  ArchiveSettings settings_;
  std::vector<u8> commentBlock_;
  VolumeWriter volumes_;
  bool firstFile_ = true;
  std::string error_;
  ResultCode code_ = kResultOk;
};

// Builds a comment block (plain header) for a comment text.
std::vector<u8> CommentBlock(const CommentText& comment);

}  // namespace vlr::pack
