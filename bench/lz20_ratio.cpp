// Compression ratio benchmark of the version 20 LZ packer: for every file of the corpus,
// the packed size at our levels (and at the default level with the filter or multimedia
// blocks that vlr a --filters=auto picks) beside `gzip -9` and `xz -6`, run as processes on
// the same file, and the packing speed of ours and of gzip -9. Speeds are taken from CPU
// time (ours: this thread's; gzip: the child's user and system time, reading the file and
// writing to a pipe), which a shared machine disturbs less than wall time; --repeat N takes
// the best of N runs for every speed. With --verify every packed stream is also unpacked by the
// codec's decoder and compared byte for byte.
//
//   bench_lz20_ratio [--verify] [--repeat N] [--no-xz] [--no-filter] [--tune L:SETTINGS] [--levels 1,6,9] [corpus folder]
//                                                          (default ../shared/corpus)
//
// A developer tool: it reads the corpus and starts the peers with the C library directly.
#include <algorithm>
#include <sys/resource.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "common/crc32.h"
#include "common/format.h"
#include "pack/filters/filter_choice.h"
#include "pack/lz/lz20_encoder.h"
#include "pack/lz/lz20_levels.h"

using namespace vlr;

namespace {

// --tune LEVEL:SETTINGS: search settings in place of a level's row, given as
// "depth,nice,lazy,maxLazy,good,insertLimit,twoTables,hashBits,shape,split[,short[,skip[,
// lazyFrom]]]" (shape 0 buckets, 1 chains, 2 trees).
pack::lz20::LevelParams tuned[pack::kLz20MaxLevel + 1];
// Set only by TuneLevel after a full parse; main reads tuned[level] only where this flag is true,
// so levels without --tune keep their built-in row.
bool isTuned[pack::kLz20MaxLevel + 1] = {};

// Parses the settings completely before storing anything, so a rejected string leaves tuned and
// isTuned as they were. A later --tune for the same level replaces the earlier one.
bool TuneLevel(u32 level, const char* settings) {
  unsigned v[13];
  // The last three settings are optional: sscanf leaves fields it did not reach untouched, so
  // their defaults must be in place first. With ten numbers given, n is 10 and v[10], v[11], v[12]
  // stay 1, 0, 0.
  v[10] = 1;
  v[11] = 0;
  v[12] = 0;
  const int n = std::sscanf(settings, "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1],
                            &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                            &v[11], &v[12]);
  // The count test has to come first: with n below 10, some of v[0] to v[9] were never written,
  // and the short circuit keeps them from being read. The level bounds also guard the array index
  // below.
  if (n < 10 || level < pack::kLz20MinLevel || level > pack::kLz20MaxLevel || v[8] > 2 ||
      v[0] == 0 || v[7] < 8 || v[7] > 24)
    return false;
  tuned[level] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6] != 0, v[7],
                  static_cast<pack::FinderShape>(v[8]), v[9], v[10] != 0, v[11], v[12]};
  isTuned[level] = true;
  return true;
}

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

// Counts what the command writes to stdout without keeping it; -1 means it could not be started or
// ended with a nonzero status. pclose waits for the child, and only after that wait does its CPU
// time show up in ChildSeconds.
long PeerSize(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  long total = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += static_cast<long>(n);
  return pclose(p) == 0 ? total : -1;
}

// Feeds the decoder from one vector and collects its output in another, so Verify can compare the
// result with the original bytes.
class MemHost : public codec::DecodeHost {
 public:
  std::vector<u8> packed, output;
  std::size_t at = 0;
  i32 ReadPacked(u8* b, u32 count) override {
    // Three limits apply: the buffer, what the entry still has, and what the vector still holds.
    // With count 65536 and 100 packed bytes left, 100 are copied, and the next call returns 0.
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

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The kernel's figure is a running sum over all children waited for so far, so a single command's
// cost is the difference of two calls around it. User and system time are added: 1 s plus 250000
// us gives 1.25.
double ChildSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The exponent and filterHeader must be those of the pass that made the stream, because the window
// size and the filter flag are passed in here and not taken from the packed bytes.
bool Verify(const std::vector<u8>& data, const std::vector<u8>& packed, u32 exponent,
            u32 filterHeader) {
  MemHost host;
  host.packed = packed;
  codec::BitReader bits;
  bits.Create(&host);
  codec::DecoderSet set;
  const codec::DecodeRequest request{.filterHeader = filterHeader != 0,
                                     .windowSize = format::WindowSize(exponent)};
  const codec::EntryParams e{20, 2, request, packed.size(), data.size(),
                             Crc32Update(kCrcStart, data.data(), data.size())};
  set.DecodeEntryData(e, bits, host);
  // Both tests are needed: the decoder's own verdict, which is given the CRC of the original, and
  // a direct comparison of the bytes.
  return host.result == kResultOk && host.output == data;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "../shared/corpus";
  bool verify = false;
  bool xzToo = true, filterToo = true;
  int repeat = 1;
  std::vector<u32> levels = {1, 3, pack::kLz20DefaultLevel, 9};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--verify")) {
      verify = true;
    } else if (!std::strcmp(argv[i], "--no-xz")) {
      xzToo = false;
    } else if (!std::strcmp(argv[i], "--tune") && i + 1 < argc) {
      // LEVEL:SETTINGS, see TuneLevel
      char* colon = nullptr;
      // strtoul stops at the first character that is not a digit and leaves colon there: for
      // "6:32,..." l becomes 6 and the settings start one past the colon.
      const unsigned long l = std::strtoul(argv[++i], &colon, 10);
      if (*colon != ':' || !TuneLevel(static_cast<u32>(l), colon + 1)) {
        std::fprintf(stderr, "--tune takes LEVEL:SETTINGS\n");
        return 1;
      }
    } else if (!std::strcmp(argv[i], "--no-filter")) {
      filterToo = false;
    } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      // atoi yields 0 for text that is not a number; the floor of 1 keeps the timing loops from
      // being skipped, which would leave the times at 1e30.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--levels") && i + 1 < argc) {
      levels.clear();
      // strtoul moves s past each number and the comma is stepped over by hand, so "1,6,9" gives
      // three levels in that order, which is also the column order.
      for (char* s = argv[++i]; *s;) {
        levels.push_back(static_cast<u32>(std::strtoul(s, &s, 10)));
        if (*s == ',') ++s;
      }
    } else {
      dir = argv[i];
    }
  }
  if (verify && !codec::DecoderBuilt(20, 1)) {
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
  // readdir promises no order; sorting keeps the rows comparable between runs.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", dir.c_str());
    return 1;
  }

  std::printf("ratio = packed / original (smaller is better); speed = MB/s of input\n");
  std::printf("%-14s %10s %7s %5s %7s", "file", "bytes", "gzip-9", "MB/s", "xz-6");
  for (u32 l : levels) std::printf("  L%u ratio  MB/s", l);
  if (filterToo) std::printf("  L%u+filter", pack::kLz20DefaultLevel);
  std::printf("\n");
  u64 totalIn = 0, totalGzip = 0, totalXz = 0;
  double totalGzipSec = 0;
  // One slot more than there are levels: the last one sums the filter column. totalSec has no such
  // slot because that column shows no speed.
  std::vector<u64> totalOurs(levels.size() + 1, 0);
  std::vector<double> totalSec(levels.size(), 0);
  bool allVerified = true;
  for (const std::string& name : files) {
    std::vector<u8> data;
    const std::string path = dir + "/" + name;
    // Skipped before any total is touched, so an unopened file does not shift the ratios.
    if (!ReadAll(path, data)) continue;
    const double n = static_cast<double>(data.size());
    long gz = 0;
    double gzSec = 1e30;
    for (int r = 0; r < repeat; ++r) {
      const double t0 = ChildSeconds();
      gz = PeerSize("gzip -9 -c '" + path + "'");
      gzSec = std::min(gzSec, ChildSeconds() - t0);
    }
    const long xz = xzToo ? PeerSize("xz -6 -c '" + path + "'") : 0;
    totalIn += data.size();
    totalGzip += static_cast<u64>(gz);
    totalGzipSec += gzSec;
    totalXz += static_cast<u64>(xz);
    std::printf("%-14s %10zu %7.4f %5.1f %7.4f", name.c_str(), data.size(), gz / n,
                n / gzSec / 1e6, xz / n);
    std::fflush(stdout);
    // The extra pass with li equal to levels.size() is the filter column; with the four default
    // levels, passes 0 to 3 are levels and pass 4 is the filter.
    for (std::size_t li = 0; li < levels.size() + (filterToo ? 1 : 0); ++li) {
      pack::Lz20Options o;
      o.level = li < levels.size() ? levels[li] : pack::kLz20DefaultLevel;
      o.dictExponent = pack::Lz20ExponentFor(data.size());
      // --levels accepts any number, so the bound is checked before the index. A tuned default
      // level also applies to the filter pass.
      if (o.level <= pack::kLz20MaxLevel && isTuned[o.level]) o.tuning = &tuned[o.level];
      const char* filter = "";
      if (li == levels.size()) {
        // Runs after level and dictionary are set in o, since both choosers receive it. If
        // ChooseWaveCoding returns true, its label replaces the one from SuggestFilters.
        filter = pack::SuggestFilters(data.data(), data.size(), pack::FilterSniff::All, o);
        if (pack::ChooseWaveCoding(data.data(), data.size(), o))
          filter = o.media.enabled ? "wave: media" : "wave: delta";
      }
      std::vector<u8> packed;
      pack::Lz20EntryResult info;
      double sec = 1e30;
      // The filter pass runs once, as its time is never printed. Each run gets a new encoder,
      // built before the clock starts, and the last run's bytes are the ones counted and verified.
      for (int r = 0; r < (li < levels.size() ? repeat : 1); ++r) {
        pack::Lz20Encoder enc;
        packed.clear();
        const double t0 = ThreadSeconds();
        enc.Encode(data.data(), data.size(), o, false, packed, &info);
        sec = std::min(sec, ThreadSeconds() - t0);
      }
      totalOurs[li] += packed.size();
      if (li < levels.size()) {
        totalSec[li] += sec;
        std::printf("  %8.4f %5.1f", packed.size() / n, n / sec / 1e6);
      } else {
        std::printf("  %8.4f %s", packed.size() / n, filter);
      }
      std::fflush(stdout);
      // Checked outside the timed section. A failure marks the row and the exit status, but the
      // remaining levels and files still run.
      if (verify && !Verify(data, packed, o.dictExponent, info.filterHeader)) {
        std::printf(" [VERIFY FAILED]");
        allVerified = false;
      }
    }
    std::printf("\n");
  }
  // Totals are weighted by size, not averages of the rows: 1000 bytes packed to 500 and 9000
  // packed to 1800 give 2300 / 10000 = 0.23, while the mean of 0.5 and 0.2 would be 0.35.
  const double in = static_cast<double>(totalIn);
  std::printf("%-14s %10llu %7.4f %5.1f %7.4f", "total",
              static_cast<unsigned long long>(totalIn), totalGzip / in,
              in / totalGzipSec / 1e6, totalXz / in);
  for (std::size_t li = 0; li < levels.size(); ++li)
    std::printf("  %8.4f %5.1f", totalOurs[li] / in, in / totalSec[li] / 1e6);
  if (filterToo) std::printf("  %8.4f", totalOurs[levels.size()] / in);
  std::printf("\n");
  if (verify) std::printf(allVerified ? "every stream verified\n" : "VERIFICATION FAILED\n");
  // Without --verify nothing clears allVerified, so the status is 0 once the table is printed.
  return allVerified ? 0 : 1;
}
