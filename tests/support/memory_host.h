// A DecodeHost over memory: packed bytes come from a vector, output goes to a vector,
// progress answers are scripted. Used by the codec tests to run decoders without files.
#pragma once

#include <functional>
#include <vector>

#include "codec/decode_host.h"

namespace vlr::test {

class MemoryHost : public codec::DecodeHost {
 public:
  explicit MemoryHost(std::vector<u8> packed = {}) : packed_(std::move(packed)) {}

  void SetPacked(std::vector<u8> packed) {
    packed_ = std::move(packed);
    readPos_ = 0;
  }
  // Loads one entry's packed bytes and sets the job up as the method dispatch does (CRC
  // register, sizes, x86 limit); the output and the result code are cleared.
  void BeginEntry(std::vector<u8> packed, u64 unpackedSize);
  i32 ReadPacked(u8* buffer, u32 count) override;
  // With offerViews set, stored bytes are served in place from the packed vector.
  u32 ViewPacked(const u8** data, u32 count, u64 used, u32* crc) override;
  bool WriteTarget(const u8* data, std::size_t count) override;
  int ProgressCallback(u32 percent, u32 lastStep) override;

  std::vector<u8> output;
  std::vector<u32> percents;  // every progress report
  std::vector<u32> steps;     // the last step of every progress report
  std::size_t writeLimit = static_cast<std::size_t>(-1);  // total bytes the "disk" takes
  std::function<int(u32)> progressAnswer;                 // default: always go on
  std::size_t readCalls = 0;
  bool offerViews = false;
  std::size_t viewedBytes = 0;  // delivered by ViewPacked

 private:
  std::vector<u8> packed_;
  std::size_t readPos_ = 0;
};

}  // namespace vlr::test
