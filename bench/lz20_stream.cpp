// Streaming the version 20 LZ packer over one entry far larger than its window: generated
// bytes (text-like lines, numbered records and noise, in runs) are packed in pieces into a
// temporary file, then unpacked by the codec's decoder from that file with only the CRC
// and the count of the output kept. Prints the packing speed (CPU time), the ratio, the
// packer's buffer and the process's peak resident size, which must not grow with the entry.
//
//   bench_lz20_stream [MiB (default 1536)] [level (default 5)] [dictionary exponent (8)]
//
// A developer tool: it writes its temporary file with the C library directly.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "codec/dispatch.h"
#include "common/crc32.h"
#include "common/format.h"
#include "pack/lz/lz20_encoder.h"

using namespace vlr;

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Deterministic input of a given size, made as it is read; keeps the CRC of what it gave.
class Generated final : public pack::ByteSource {
 public:
  explicit Generated(u64 size) : left_(size) {}
  i64 Read(u8* buffer, std::size_t count) override {
    std::size_t n = 0;
    while (n < count && left_ > 0) {
      if (at_ == line_.size()) NextLine();
      const std::size_t k =
          std::min<std::size_t>({count - n, line_.size() - at_, static_cast<std::size_t>(left_)});
      std::memcpy(buffer + n, line_.data() + at_, k);
      crc = Crc32Update(crc, buffer + n, k);
      at_ += k;
      n += k;
      left_ -= k;
    }
    return static_cast<i64>(n);
  }
  u32 crc = kCrcStart;

 private:
  u32 Next() { return seed_ = seed_ * 1103515245u + 12345u, seed_ >> 8; }
  void NextLine() {
    static const char* kWords[] = {"stream", "window", "block", "match", "entry", "code",
                                   "the", "of", "and", "data", "piece", "history"};
    line_.clear();
    at_ = 0;
    ++lines_;
    const u32 kind = (lines_ / 5000) % 3;  // runs of one kind of content
    if (kind == 0) {
      for (u32 w = 0, n = 4 + Next() % 9; w < n; ++w) {
        const char* word = kWords[Next() % 12];
        line_.insert(line_.end(), word, word + std::strlen(word));
        line_.push_back(' ');
      }
    } else if (kind == 1) {
      char rec[64];
      const int k = std::snprintf(rec, sizeof rec, "%010llu;%08x;%u;",
                                  static_cast<unsigned long long>(lines_), Next(), Next() % 97);
      line_.insert(line_.end(), rec, rec + k);
    } else {
      for (u32 i = 0; i < 40; ++i) line_.push_back(static_cast<u8>(Next()));
    }
    line_.push_back('\n');
  }
  u64 left_;
  u64 lines_ = 0;
  u32 seed_ = 12345;
  std::vector<u8> line_;
  std::size_t at_ = 0;
};

class FileSink final : public pack::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool Write(const u8* data, std::size_t count) override {
    bytes += count;
    return std::fwrite(data, 1, count, f_) == count;
  }
  u64 bytes = 0;

 private:
  std::FILE* f_;
};

// The decoder's side: packed bytes from the file, output only counted and summed.
class CountingHost final : public codec::DecodeHost {
 public:
  explicit CountingHost(std::FILE* f) : f_(f) {}
  i32 ReadPacked(u8* buffer, u32 count) override {
    const u64 n = std::min<u64>(count, job.packedRemaining);
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(n), f_);
    job.packedRemaining -= got;
    return static_cast<i32>(got);
  }
  bool WriteTarget(const u8* data, std::size_t count) override {
    crc = Crc32Update(crc, data, count);
    bytes += count;
    return true;
  }
  int ProgressCallback(u32, u32) override { return 1; }
  u32 crc = kCrcStart;
  u64 bytes = 0;

 private:
  std::FILE* f_;
};

}  // namespace

int main(int argc, char** argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1536;
  const u32 level = argc > 2 ? static_cast<u32>(std::atoi(argv[2])) : pack::kLz20DefaultLevel;
  const u32 exponent = argc > 3 ? static_cast<u32>(std::atoi(argv[3])) : 8;
  const u64 size = mib << 20;
  std::FILE* tmp = std::tmpfile();
  if (!tmp) {
    std::fprintf(stderr, "no temporary file\n");
    return 1;
  }
  pack::Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  Generated input(size);
  FileSink sink(tmp);
  pack::Lz20Encoder enc;
  const long before = PeakKiB();
  const double t0 = CpuSeconds();
  if (!enc.EncodeStream(input, size, o, false, sink)) {
    std::fprintf(stderr, "packing failed\n");
    return 1;
  }
  const double sec = CpuSeconds() - t0;
  std::printf("%llu MiB at level %u, window %u KiB: ratio %.4f, %.1f MB/s (CPU)\n",
              static_cast<unsigned long long>(mib), level, 32u << exponent,
              static_cast<double>(sink.bytes) / static_cast<double>(size),
              static_cast<double>(size) / sec / 1e6);
  std::printf("packer buffer %.1f MiB; peak resident %.1f MiB (%.1f MiB before packing)\n",
              static_cast<double>(enc.BufferBytes()) / 1048576.0, PeakKiB() / 1024.0,
              before / 1024.0);
  if (!codec::DecoderBuilt(20, 1)) return 0;
  std::fflush(tmp);
  std::rewind(tmp);
  CountingHost host(tmp);
  codec::BitReader bits;
  bits.Create(&host);
  codec::DecoderSet set;
  set.DecodeEntryData({20, 2, {.windowSize = format::WindowSize(exponent)}, sink.bytes, size, input.crc},
                      bits, host);
  const bool ok = host.result == kResultOk && host.bytes == size && host.crc == input.crc;
  std::printf("unpacked: %s\n", ok ? "every byte back, CRC matches" : "MISMATCH");
  return ok ? 0 : 1;
}
