// The files an archive is written into, volume by volume (see volume_writer.h).
#include "pack/volume_writer.h"

#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vlr::pack {

using namespace vlr::format;

// Only closes the handle; deleting the temporary files is Abort's work.
VolumeWriter::~VolumeWriter() {
  if (file_ != kNoFile) CloseFile(file_);
}

// Keeps the text and code of the first failure only. failed_ is never cleared, so later writes
// refuse at once. The message names path_, the volume's final name, not the temporary one.
bool VolumeWriter::Fail(const char* what, ResultCode code) {
  if (!failed_) {
    error_ = what;
    error_ += ": ";
    error_ += path_;
    code_ = code;
  }
  failed_ = true;
  return false;
}

// Has to agree with what WriteHeader puts out: 13 plain bytes take 2 + 16 = 18 with a cipher, 13
// without.
u32 VolumeWriter::DiskLength(u32 size) const {
  return settings_.headerCipher != nullptr ? 2 + ((size + 7) & ~7u) : size;
}

u64 VolumeWriter::Room() const {
  if (settings_.volumeSize == 0) return kUnlimited;
  u64 end = used_ + DiskLength(kEndBlockSize);
  if (settings_.sealer != nullptr) end += DiskLength(settings_.sealer->BlockSize());
  // The subtraction is unsigned, so a volume already full up to its reserved blocks must give 0
  // here instead of wrapping to a huge room.
  return end < settings_.volumeSize ? settings_.volumeSize - end : 0;
}

// WriteBytes may take only part of the data, so this loops until all is out. used_ grows with each
// part and stands for the file position, which is why code that seeks also has to set it.
bool VolumeWriter::Put(const void* data, std::size_t count) {
  const u8* p = static_cast<const u8*>(data);
  while (count > 0) {
    const i64 put = WriteBytes(file_, p, count);
    if (put <= 0) return Fail("cannot write", kResultWriteFailed);
    p += put;
    count -= static_cast<std::size_t>(put);
    used_ += static_cast<u64>(put);
  }
  return true;
}

bool VolumeWriter::OpenCurrent() {
  char temp[kPathSize];
  char folder[kPathSize];
  CopyFolderPart(path_, folder, sizeof folder);
  for (int attempt = 0; attempt < 16 && file_ == kNoFile; ++attempt) {
    char leaf[32];
    FormatText(leaf, sizeof leaf, "~vlr%08x.tmp", plat::RandomNumber());
    if (std::strlen(folder) + std::strlen(leaf) >= sizeof temp) return Fail("cannot create");
    CopyText(temp, sizeof temp, folder);
    AppendText(temp, sizeof temp, leaf);
    FindRecord existing{};
    // A name already taken is skipped, so no existing file is overwritten; the loop then draws
    // another random name.
    if (!FindEntry(temp, &existing)) file_ = CreateForWriting(temp);
  }
  if (file_ == kNoFile) return Fail("cannot create");
  CopyText(filePath_, kPathSize, temp);
  // Recorded only once the file exists, so Rename and Abort deal only with files this writer
  // created.
  written_.append(temp).push_back('\0');
  written_.append(path_).push_back('\0');
  ++count_;
  used_ = 0;
  fresh_ = true;
  return true;
}

// Built once when a volume opens and again with `last` set to replace it in place, so both must
// have the same size. count_ must already include the current volume: it is 1 in the first one,
// whose stored number is then 0.
void VolumeWriter::BuildMainBlock(bool last, u8* block) const {
  std::memset(block, 0, kMainBlockSize);
  u32 flags = settings_.mainFlags;
  if (settings_.volumeSize != 0) flags |= kMainVolumes | (last ? kMainLastVolume : 0);
  if (count_ == 1 && settings_.comment != nullptr) flags |= kMainComment;
  block[kOffType] = kTypeMain;
  Put16(block + kOffFlags, flags);
  Put16(block + kOffSize, kMainBlockSize);
  std::memcpy(block + kOffMainIdentifier, kIdentifier, 5);
  block[kOffMainValue] = kMainValue;
  if (settings_.volumeSize != 0 && (settings_.mainFlags & kFlagSigned))
    Put32(block + kOffMainVolumeNumber, count_ - 1);
  // Comes last because the checksum covers every field from the type on.
  Put16(block + kOffCrc, HeaderCrc(block + kOffType, kMainBlockSize - kOffType));
}

// Uses Put and not WriteHeader, so the main block stays plain even when a header cipher is set.
bool VolumeWriter::WriteMainBlock() {
  u8 block[kMainBlockSize];
  BuildMainBlock(false, block);
  mainPosition_ = used_;
  return Put(block, sizeof block);
}

bool VolumeWriter::WriteEndBlock() {
  u8 block[kEndBlockSize] = {};
  block[kOffType] = kTypeEnd;
  Put16(block + kOffSize, kEndBlockSize);
  Put16(block + kOffCrc, HeaderCrc(block + kOffType, kEndBlockSize - kOffType));
  u64 position = 0;
  return WriteHeader(block, sizeof block, &position);
}

bool VolumeWriter::Open(const char* firstPath, const VolumeSettings& settings) {
  settings_ = settings;
  CopyText(path_, kPathSize, firstPath);
  // The reader finds the main block only within the first 256 KiB of the first volume.
  if (settings_.prefixSize + kMainBlockSize > kSearchWindow)
    return Fail("the archive would start beyond the first 256 KiB", kResultBadArgument);
  // The first volume is the fullest, as it alone carries the prefix and the comment; a size that
  // holds its fixed blocks holds those of later volumes too.
  if (settings_.volumeSize != 0 &&
      settings_.volumeSize < settings_.prefixSize + kMainBlockSize + DiskLength(settings_.commentSize) +
                                 DiskLength(kEndBlockSize) +
                                 (settings_.sealer ? DiskLength(settings_.sealer->BlockSize()) : 0) + 400)
    return Fail("the volume size is too small", kResultBadArgument);
  if (!OpenCurrent()) return false;
  if (settings_.prefixSize > 0 && !Put(settings_.prefix, settings_.prefixSize)) return false;
  if (!WriteMainBlock()) return false;
  if (settings_.comment != nullptr) {
    u64 position = 0;
    if (!WriteHeader(settings_.comment, settings_.commentSize, &position)) return false;
  }
  // Writing the comment through WriteHeader cleared this.
  fresh_ = true;
  return true;
}

bool VolumeWriter::WriteHeader(const u8* header, u32 size, u64* position) {
  if (failed_) return false;
  *position = used_;
  fresh_ = false;
  if (settings_.headerCipher == nullptr) return Put(header, size);
  const u32 length = (size + 7) & ~7u;
  // The padded length must fit the 16-bit field: 65528 bytes still pass, 65529 would round up to
  // 65536.
  if (length > 0xFFFF) return Fail("header too long for the encrypted framing", kResultBadArgument);
  std::vector<u8> framed(2 + length, 0);
  Put16(framed.data(), length);
  std::memcpy(framed.data() + 2, header, size);
  // The length word stays plain; the zero padding is encrypted with the header.
  settings_.headerCipher->Encrypt(framed.data() + 2, length);
  return Put(framed.data(), framed.size());
}

// The new header must have the old one's size, or it would run into the block behind it or leave
// old bytes standing. WriteHeader frames and encrypts it again, then position and used_ return to
// the end.
bool VolumeWriter::PatchHeader(u64 position, const u8* header, u32 size) {
  if (failed_) return false;
  const u64 end = used_;
  if (SeekFile(file_, static_cast<i64>(position), SeekOrigin::Begin) < 0)
    return Fail("cannot position");
  used_ = position;
  u64 unused = 0;
  const bool fresh = fresh_;
  if (!WriteHeader(header, size, &unused)) return false;
  // A patch adds no block, so the flag WriteHeader cleared is put back.
  fresh_ = fresh;
  if (SeekFile(file_, static_cast<i64>(end), SeekOrigin::Begin) < 0) return Fail("cannot position");
  used_ = end;
  return true;
}

bool VolumeWriter::CutBack(u64 position) {
  if (failed_) return false;
  // The cut happens at the handle's position, so the seek must come first; a position beyond used_
  // is refused because it would not shorten anything.
  if (position > used_ || SeekFile(file_, static_cast<i64>(position), SeekOrigin::Begin) < 0 ||
      !CutFileHere(file_))
    return Fail("cannot cut back");
  used_ = position;
  return true;
}

// Data goes out without framing, and nothing here checks the volume size: the caller has to stay
// within Room().
bool VolumeWriter::WriteData(const u8* data, std::size_t count) {
  if (failed_) return false;
  fresh_ = false;
  return Put(data, count);
}

bool VolumeWriter::NextVolume() {
  if (failed_) return false;
  // The sealer writes through this object, so a failed write has already set error_; the general
  // message is only for a sealer that failed on its own.
  if (settings_.sealer != nullptr && !settings_.sealer->Seal(*this))
    return error_.empty() ? Fail("cannot close the volume with its block") : false;
  if (!WriteEndBlock()) return false;
  if (!CloseFile(file_)) {
    file_ = kNoFile;
    return Fail("cannot close");
  }
  // OpenCurrent creates a file only while file_ is kNoFile; with the old handle left here it would
  // not open the next volume.
  file_ = kNoFile;
  // The next volume's name: the current one's extension replaced by the volume number with
  // at least three digits.
  char next[kPathSize];
  // count_ still counts only the volumes so far, so the second volume gets number 1 (.001);
  // OpenCurrent raises it afterwards.
  VolumePath(path_, count_, next, kPathSize);
  CopyText(path_, kPathSize, next);
  if (!OpenCurrent()) return false;
  if (!WriteMainBlock()) return false;
  fresh_ = true;
  return true;
}

bool VolumeWriter::MarkLast() {
  if (failed_) return false;
  if (settings_.volumeSize == 0) return true;  // a single file is never marked
  u8 block[kMainBlockSize];
  BuildMainBlock(true, block);
  const u64 end = used_;
  if (SeekFile(file_, static_cast<i64>(mainPosition_), SeekOrigin::Begin) < 0)
    return Fail("cannot position");
  // Put adds to used_, so it follows the seek back and is set to the old end afterwards, where the
  // signature and end block go.
  used_ = mainPosition_;
  if (!Put(block, sizeof block)) return false;
  if (SeekFile(file_, static_cast<i64>(end), SeekOrigin::Begin) < 0) return Fail("cannot position");
  used_ = end;
  return true;
}

bool VolumeWriter::Finish() {
  if (failed_) return false;
  // Must precede the main block's rewrite, which moves the file position away from the end and
  // does not return.
  if (!WriteEndBlock()) return false;
  if (settings_.volumeSize != 0) {
    // Only now is it known which volume is the last.
    u8 block[kMainBlockSize];
    BuildMainBlock(true, block);
    if (SeekFile(file_, static_cast<i64>(mainPosition_), SeekOrigin::Begin) < 0)
      return Fail("cannot position");
    if (!Put(block, sizeof block)) return false;
  }
  const bool closed = CloseFile(file_) != 0;
  file_ = kNoFile;
  if (!closed) return Fail("cannot close");
  return Rename();
}

// Walks written_ as temp, final, temp, final, each string ending at its NUL, and stops at the
// first rename that fails.
bool VolumeWriter::Rename() {
  for (std::size_t at = 0; at < written_.size();) {
    const char* temp = written_.c_str() + at;
    at += std::strlen(temp) + 1;
    const char* final = written_.c_str() + at;
    at += std::strlen(final) + 1;
    char folder[kPathSize];
    CopyFolderPart(final, folder, sizeof folder);
    if (!plat::RenameBelow(folder, FileNamePart(temp), FileNamePart(final))) {
      // Makes Fail name the volume that could not be renamed; path_ otherwise holds the last one.
      CopyText(path_, kPathSize, final);
      return Fail("cannot rename the finished volume to");
    }
  }
  written_.clear();
  return true;
}

// Does not test failed_, so it also cleans up after an error. After a successful Finish written_
// is empty and nothing is removed.
void VolumeWriter::Abort() {
  if (file_ != kNoFile) CloseFile(file_);
  file_ = kNoFile;
  // The temporary files go; the final names were never written.
  for (std::size_t at = 0; at < written_.size();) {
    const char* temp = written_.c_str() + at;
    RemoveFile(temp);
    at += std::strlen(temp) + 1;
    at += std::strlen(written_.c_str() + at) + 1;
  }
  written_.clear();
}

}  // namespace vlr::pack
