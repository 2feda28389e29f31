// The files an archive is written into: the first volume (optionally after a prefix such
// as the self-extracting module and its data block) and, when a volume size is given, the
// volumes after it, named like the reader expects them (.001, .002, ... after the first
// one's name). Every volume starts with a main block and ends with an end block; the last
// one carries the last-volume flag. Headers go through the archive's framing: plain, or a
// 16-bit length followed by the header encrypted in whole 8-byte cipher blocks.
#pragma once

#include <string>

#include "common/file.h"
#include "common/result.h"
#include "common/types.h"

namespace vlr::pack {

// The header cipher of archives with encrypted headers (supplied by the encryption code).
class HeaderCipher {
 public:
  virtual ~HeaderCipher() = default;
  // Encrypts `length` bytes in place; `length` is a multiple of 8.
  virtual void Encrypt(u8* data, std::size_t length) = 0;
};

class VolumeWriter;

// Closes every volume but the last with a block of its own (the signature of a signed
// archive, which covers only the volume it stands in), written right before the end block.
class VolumeSealer {
 public:
  virtual ~VolumeSealer() = default;
  virtual u32 BlockSize() const = 0;  // plain size of the block
  // Writes the block through writer.WriteHeader; the volume so far is in writer.Path().
  virtual bool Seal(VolumeWriter& writer) = 0;
};

struct VolumeSettings {
  const u8* prefix = nullptr;     // bytes written before the main block of the first volume
  std::size_t prefixSize = 0;
  u64 volumeSize = 0;             // largest size of one volume file; 0: a single file
  u32 mainFlags = 0;              // solid, signed; the volume bits are added here
  HeaderCipher* headerCipher = nullptr;  // encrypted framing for every header after the main block
  const u8* comment = nullptr;    // the archive comment block (plain header), first volume only
  u32 commentSize = 0;
  VolumeSealer* sealer = nullptr;  // closes each volume before the last one, or nullptr
};

class VolumeWriter {
 public:
  static constexpr u64 kUnlimited = ~0ull;

  VolumeWriter() = default;
  ~VolumeWriter();
  VolumeWriter(const VolumeWriter&) = delete;
  VolumeWriter& operator=(const VolumeWriter&) = delete;

  bool Open(const char* firstPath, const VolumeSettings& settings);
  // Length in the file of a header of `size` plain bytes.
  u32 DiskLength(u32 size) const;
  // Bytes that still fit into this volume before its end block.
  u64 Room() const;
  // True while no block has been written after the main block (and comment) of the volume.
  bool Fresh() const { return fresh_; }

  // Writes a header through the framing; `position` receives its offset in the volume.
  bool WriteHeader(const u8* header, u32 size, u64* position);
  // Rewrites a header written before in this volume (same size) and returns to the end.
  bool PatchHeader(u64 position, const u8* header, u32 size);
  bool WriteData(const u8* data, std::size_t count);
  // Drops everything written to this volume after `position` (the file is cut there) and
  // goes on writing from it.
  bool CutBack(u64 position);
  // Ends this volume with its end block and starts the next one with its main block.
  bool NextVolume();
  // Marks the current volume as the last one now (its main block is rewritten), for a
  // signature that must cover the final main block; nothing more may start a volume.
  bool MarkLast();
  // Ends the last volume, marks it as the last one and closes it.
  bool Finish();
  // Closes and removes every volume written.
  void Abort();

  const char* Error() const { return error_.c_str(); }
  // What kind of failure: 28004 when a write took fewer bytes, 28002 for other file
  // failures, 28008 for settings the reader could not follow; 0 while all is well.
  ResultCode ErrorCode() const { return code_; }
  // The file of the current volume as it is being written (its temporary name).
  const char* Path() const { return filePath_; }
  u64 Position() const { return used_; }      // offset in the current volume
  u32 Count() const { return count_; }

 private:
  bool Fail(const char* what, ResultCode code = kResultFileAccess);
  bool OpenCurrent();
  bool Put(const void* data, std::size_t count);
  void BuildMainBlock(bool last, u8* block) const;
  bool WriteMainBlock();
  bool WriteEndBlock();

  VolumeSettings settings_{};
  FileHandle file_ = kNoFile;
  char path_[kPathSize] = {};      // the current volume's own name
  char filePath_[kPathSize] = {};  // where it is being written until Finish
  u64 used_ = 0;            // bytes in the current volume
  u64 mainPosition_ = 0;    // offset of the current volume's main block
  u32 count_ = 0;           // volumes opened so far
  bool fresh_ = true;
  bool failed_ = false;
  ResultCode code_ = kResultOk;
  std::string error_;
  // Each volume is written under a temporary name in its folder and renamed to its own
  // name only when the whole archive is finished, so that an interrupted run leaves
  // nothing under the archive's name (and an archive it replaces stays until then).
  std::string written_;     // NUL-separated pairs: temporary path, final path
  bool Rename();            // every volume to its final name
};

}  // namespace vlr::pack
