// Compression ratio benchmark of the version 20 LZ packer: for every file of the corpus,
// the packed size at our levels (and at the default level with the filter or multimedia
// blocks that vlr a --filters=auto picks) beside `gzip -9` and `xz -6`, run as processes on the same file, and our
// packing speed. With --verify every packed stream is also unpacked by the codec's
// decoder and compared byte for byte.
//
//   bench_lz20_ratio [--verify] [--levels 1,6,9] [corpus folder]   (default ../shared/corpus)
//
// A developer tool: it reads the corpus and starts the peers with the C library directly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "common/crc32.h"
#include "pack/filters/filter_choice.h"
#include "pack/lz/lz20_encoder.h"

using namespace vlr;

namespace {

bool ReadAll(const std::string& path, std::vector<u8>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  u8 buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

long PeerSize(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  long total = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += static_cast<long>(n);
  return pclose(p) == 0 ? total : -1;
}

class MemHost : public codec::DecodeHost {
 public:
  std::vector<u8> packed, output;
  std::size_t at = 0;
  i32 ReadPacked(u8* b, u32 count) override {
    u64 n = std::min<u64>({count, job.packedRemaining, packed.size() - at});
    std::memcpy(b, packed.data() + at, n);
    at += n;
    job.packedRemaining -= n;
    return static_cast<i32>(n);
  }
  bool WriteTarget(const u8* d, std::size_t n) override {
    output.insert(output.end(), d, d + n);
    return true;
  }
  int ProgressCallback(u32, u32) override { return 1; }
};

bool Verify(const std::vector<u8>& data, const std::vector<u8>& packed, u32 exponent,
            u32 filterHeader) {
  MemHost host;
  host.packed = packed;
  codec::BitReader bits;
  bits.Create(&host);
  codec::DecoderSet set;
  const codec::EntryParams e{20, 2, exponent << 8, filterHeader, packed.size(), data.size(),
                             Crc32Update(kCrcStart, data.data(), data.size())};
  set.DecodeEntryData(e, bits, host);
  return host.result == kResultOk && host.output == data;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "../shared/corpus";
  bool verify = false;
  std::vector<u32> levels = {1, 3, pack::kLz20DefaultLevel, 9};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--verify")) {
      verify = true;
    } else if (!std::strcmp(argv[i], "--levels") && i + 1 < argc) {
      levels.clear();
      for (char* s = argv[++i]; *s;) {
        levels.push_back(static_cast<u32>(std::strtoul(s, &s, 10)));
        if (*s == ',') ++s;
      }
    } else {
      dir = argv[i];
    }
  }
  if (verify && !codec::DecoderBuilt(codec::DecoderKind::Lz20)) {
    std::fprintf(stderr, "no LZ decoder in this build: --verify ignored\n");
    verify = false;
  }
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || name == "SOURCES.md" || name == "SHA256SUMS" ||
          name.ends_with(".sh"))
        continue;
      files.push_back(name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", dir.c_str());
    return 1;
  }

  std::printf("ratio = packed / original (smaller is better); speed = MB/s of input\n");
  std::printf("%-14s %10s %7s %7s", "file", "bytes", "gzip-9", "xz-6");
  for (u32 l : levels) std::printf("  L%u ratio  MB/s", l);
  std::printf("  L%u+filter\n", pack::kLz20DefaultLevel);
  u64 totalIn = 0, totalGzip = 0, totalXz = 0;
  std::vector<u64> totalOurs(levels.size() + 1, 0);
  std::vector<double> totalSec(levels.size(), 0);
  bool allVerified = true;
  for (const std::string& name : files) {
    std::vector<u8> data;
    const std::string path = dir + "/" + name;
    if (!ReadAll(path, data)) continue;
    const double n = static_cast<double>(data.size());
    const long gz = PeerSize("gzip -9 -c '" + path + "'");
    const long xz = PeerSize("xz -6 -c '" + path + "'");
    totalIn += data.size();
    totalGzip += static_cast<u64>(gz);
    totalXz += static_cast<u64>(xz);
    std::printf("%-14s %10zu %7.4f %7.4f", name.c_str(), data.size(), gz / n, xz / n);
    std::fflush(stdout);
    for (std::size_t li = 0; li <= levels.size(); ++li) {
      pack::Lz20Options o;
      o.level = li < levels.size() ? levels[li] : pack::kLz20DefaultLevel;
      o.dictExponent = pack::Lz20ExponentFor(data.size());
      const char* filter = "";
      if (li == levels.size()) {
        filter = pack::SuggestFilters(data.data(), data.size(), pack::FilterSniff::All, o);
        if (pack::ChooseWaveCoding(data.data(), data.size(), o))
          filter = o.media.enabled ? "wave: media" : "wave: delta";
      }
      pack::Lz20Encoder enc;
      std::vector<u8> packed;
      pack::Lz20EntryResult info;
      const auto t0 = std::chrono::steady_clock::now();
      enc.Encode(data.data(), data.size(), o, false, packed, &info);
      const double sec =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      totalOurs[li] += packed.size();
      if (li < levels.size()) {
        totalSec[li] += sec;
        std::printf("  %8.4f %5.1f", packed.size() / n, n / sec / 1e6);
      } else {
        std::printf("  %8.4f %s", packed.size() / n, filter);
      }
      std::fflush(stdout);
      if (verify && !Verify(data, packed, o.dictExponent, info.filterHeader)) {
        std::printf(" [VERIFY FAILED]");
        allVerified = false;
      }
    }
    std::printf("\n");
  }
  const double in = static_cast<double>(totalIn);
  std::printf("%-14s %10llu %7.4f %7.4f", "total", static_cast<unsigned long long>(totalIn),
              totalGzip / in, totalXz / in);
  for (std::size_t li = 0; li < levels.size(); ++li)
    std::printf("  %8.4f %5.1f", totalOurs[li] / in, in / totalSec[li] / 1e6);
  std::printf("  %8.4f\n", totalOurs[levels.size()] / in);
  if (verify) std::printf(allVerified ? "every stream verified\n" : "VERIFICATION FAILED\n");
  return allVerified ? 0 : 1;
}
