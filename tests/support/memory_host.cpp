// A decode host over memory (see memory_host.h).
#include "support/memory_host.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"

namespace vlr::test {

// Lets a decoder run on packed bytes in a vector and collects its output in another. BeginEntry
// resets the job; after that, copying reads and in-place views advance the same position and
// remaining count, so they can be mixed.
void MemoryHost::BeginEntry(std::vector<u8> packed, u64 unpackedSize) {
  result = kResultOk;
  output.clear();
  job = codec::DecodeJob{};
  job.crc = kCrcStart;
  job.packedRemaining = packed.size();
  job.outputSize = unpackedSize;
  job.outputRemaining = static_cast<i64>(unpackedSize);
  job.x86Limit = static_cast<u32>(unpackedSize);
  SetPacked(std::move(packed));
}

i32 MemoryHost::ReadPacked(u8* buffer, u32 count) {
  ++readCalls;
  u64 n = std::min<u64>(count, job.packedRemaining);
  n = std::min<u64>(n, packed_.size() - readPos_);
  if (n > 0) std::memcpy(buffer, packed_.data() + readPos_, n);
  readPos_ += n;
  job.packedRemaining -= n;
  return static_cast<i32>(n);
}

u32 MemoryHost::ViewPacked(const u8** data, u32 count, u64 used, u32* crc) {
  // A continued entry refuses the view that would reach its end: with 100 bytes left, a request
  // for 100 gets 0 and one for 99 is served.
  if (!offerViews || encryption != 0 || (continues && job.packedRemaining <= count)) return 0;
  u64 n = std::min<u64>(count, job.packedRemaining);
  n = std::min<u64>(n, packed_.size() - readPos_);
  if (n == 0) return 0;
  *data = packed_.data() + readPos_;
  *crc = Crc32Update(*crc, *data, std::min(n, used));
  readPos_ += n;
  job.packedRemaining -= n;
  viewedBytes += n;
  return static_cast<u32>(n);
}

bool MemoryHost::WriteTarget(const u8* data, std::size_t count) {
  // With a limit of 10 and 8 bytes stored, a write of 5 keeps 2 and returns false. The comparison
  // prevents unsigned wrap-around.
  const std::size_t room = writeLimit > output.size() ? writeLimit - output.size() : 0;
  const std::size_t n = std::min(room, count);
  output.insert(output.end(), data, data + n);
  return n == count;
}

int MemoryHost::ProgressCallback(u32 percent, u32 lastStep) {
  percents.push_back(percent);
  steps.push_back(lastStep);
  return progressAnswer ? progressAnswer(percent) : 1;
}

}  // namespace vlr::test
