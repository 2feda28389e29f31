// Archives built byte by byte from the block layouts, independently of the archive writer,
// and a small harness that runs the reader on them through its public interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "engine/archive.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vlr::test {

using Bytes = std::vector<u8>;

inline void Put16(Bytes& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
inline void Put32(Bytes& b, u32 v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
inline void Put64(Bytes& b, u64 v) {
  Put32(b, static_cast<u32>(v));
  Put32(b, static_cast<u32>(v >> 32));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) Append(all, p);
  return all;
}

// A header: CRC, type, flags, size, then the body; size and CRC computed.
inline Bytes Block(u8 type, u32 flags, const Bytes& body) {
  Bytes b{0, 0, type};
  Put16(b, flags);
  Put16(b, static_cast<u32>(7 + body.size()));
  Append(b, body);
  const u16 crc = HeaderCrc(b.data() + 2, b.size() - 2);
  b[0] = static_cast<u8>(crc);
  b[1] = static_cast<u8>(crc >> 8);
  return b;
}

inline Bytes MainBlock(u32 flags = 0) {
  Bytes body{'-', 'v', 'l', 'r', '-', 11};
  body.resize(18, 0);
  return Block(0x52, flags, body);
}

inline Bytes EndBlock() { return Block(0x53, 0, {}); }

struct FileSpec {
  std::string name;
  u32 flags = 0;
  u32 version = 20;
  u32 method = 0;
  u32 crc = 0;
  u32 attributes = 0x20;
  u32 time = 0x4142796A;
  u64 packed = 0;
  u64 unpacked = 0;
  u8 filterHeader = 0;
  u8 infoByte = 20;
};

inline Bytes FileBlock(const FileSpec& f) {
  Bytes body{f.filterHeader, 0, 0, f.infoByte, static_cast<u8>(f.version), static_cast<u8>(f.method)};
  Put32(body, f.crc);
  Put32(body, f.attributes);
  Put32(body, f.time);
  Put32(body, static_cast<u32>(f.packed));
  Put32(body, static_cast<u32>(f.unpacked));
  if (f.flags & 0x80) {
    Put32(body, static_cast<u32>(f.packed >> 32));
    Put32(body, static_cast<u32>(f.unpacked >> 32));
  }
  Put16(body, static_cast<u32>(f.name.size()));
  AppendText(body, f.name);
  return Block(0x44, f.flags, body);
}

inline u32 CrcOf(const Bytes& data) { return Crc32Update(kCrcStart, data.data(), data.size()); }

// A stored file entry with its data, CRC and sizes filled in.
inline Bytes StoredFile(const std::string& name, const Bytes& data, u32 flags = 0,
                        u32 attributes = 0x20) {
  FileSpec f;
  f.name = name;
  f.flags = flags;
  f.crc = CrcOf(data);
  f.attributes = attributes;
  f.packed = f.unpacked = data.size();
  return Concat({FileBlock(f), data});
}

inline Bytes FolderBlock(const std::string& name, u32 attributes = 0x10, u32 flags = 0) {
  Bytes body;
  Put32(body, attributes);
  Put16(body, static_cast<u32>(name.size()));
  AppendText(body, name);
  return Block(0x56, flags, body);
}

inline Bytes CommentBlock(const Bytes& text, u32 flags = 0) {
  Bytes body(6, 0);
  Append(body, text);
  return Block(0x43, flags, body);
}

inline Bytes SubBlock(const char* tag, const Bytes& contents, u32 flags = 0) {
  Bytes body(tag, tag + 4);
  Append(body, contents);
  return Block(0x49, flags, body);
}

inline Bytes TimesBlock(u64 creation, u64 access, u64 write, u32 flags = 0) {
  Bytes contents;
  Put64(contents, creation);
  Put64(contents, access);
  Put64(contents, write);
  return SubBlock("PHVL", contents, flags);
}

inline Bytes Pattern(std::size_t n, u8 seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 7 + seed + (i >> 9));
  return b;
}

// The internal (Windows-style) form of a POSIX path.
inline std::string Internal(const std::string& posix) {
  char out[kPathSize];
  EXPECT_TRUE(plat::FromNativePath(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

// What a harness run observed through the callbacks.
struct Observed {
  std::vector<std::string> begun;     // names given to onEntryBegin (with the backslash)
  std::vector<std::string> targets;
  std::vector<std::string> done;      // names given to onEntryDone
  std::vector<ResultCode> doneResults;
  std::vector<u64> totals;            // onTotals sums
  std::vector<u32> totalsKinds;
  std::vector<u32> volumeNumbers;     // onNextVolume numbers
  std::vector<std::pair<u32, u32>> progress;  // (percent, last step) of every report
  int overwriteQuestions = 0;
  int directoryPasswordQuestions = 0;
  FindRecord lastIncoming{};
};

// Answers of the harness callbacks; an empty function leaves the slot empty.
struct Answers {
  std::function<i32(const FindRecord&, const FindRecord&)> overwrite;
  std::function<i32(char* path, u32 number)> nextVolume;
  std::function<i32()> entryBegin;
  std::function<i32()> entryDone;
  std::function<i32(u32 percent)> progress;
  std::function<i32(const char* previous, char* out)> directoryPassword;
  std::function<i32(const char* previous, char* out)> filePassword;
  bool totals = false;
};

// The reader with its state in reach of the tests.
class TestReader : public engine::VlrArchive {
 public:
  engine::ReaderCore& Core() { return *core_; }
};

// Runs the reader on an archive file with callbacks that record into Observed.
class Harness {
 public:
  Harness();
  ~Harness();

  TestReader reader;
  Observed seen;
  Answers answers;
  std::vector<std::string> listedComments;  // entry comments of the last List, "" for none
  std::string archiveComment;               // the archive comment seen by the last List

  void Install();
  // Open + Extract into target (POSIX) with the options as adjusted; returns the result.
  ResultCode Extract(const std::string& archive, const std::string& target,
                     const std::function<void(engine::ExtractOptions&)>& adjust = {},
                     const std::vector<std::string>& patterns = {"*.*"});
  ResultCode Test(const std::string& archive);
  // Open + List; fills the records and the information.
  ResultCode List(const std::string& archive, std::vector<engine::EntryRecord>* records,
                  engine::ArchiveInfo* info = nullptr,
                  const std::vector<std::string>& patterns = {"*.*"},
                  const engine::SelectionFilter* filter = nullptr,
                  const std::vector<std::string>& exclusions = {});
};

// Writes the bytes to dir/name and returns the POSIX path.
inline std::string WriteArchive(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.Join(name);
  WriteWholeFile(path, bytes);
  return path;
}

}  // namespace vlr::test
