// Method 7 (range-coded LZ) against its peers, per corpus file, side by side:
//   size:   our strongest method 7 setting (vlr a --method=7 -m9 --filters=auto --samples=off:
//           method 7 for every file, with the delta and RGB filters for waves and bitmaps)
//           against xz -9 and zstd -19, with the encode speed of each;
//   decode: vlr t of the method 7 archive against xz -d of the xz -9 output, best of several
//           runs (the machine may be shared), as MB/s of unpacked bytes and their ratio;
//   memory: peak resident size of vlr t beside the window the entry asks for.
// Peers that are not installed are left out. The goals: size within 3 % of xz -9 on text
// and code and below zstd -19; decoding at least as fast as xz -d.
//
//   bench_rlz20 [CORPUS] [FILE...]    (default: ../shared/corpus, as the other benchmarks)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_command.h"
#include "pack/lz/lz20_encoder.h"
#include "pack/lz/range_lz20_encoder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDecodeRounds = 5;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Best wall-clock seconds of a command over the rounds.
double Best(const std::string& command, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) best = std::min(best, TimedCommand(command));
  return best;
}

// Peak resident KiB of one run of a shell command.
long PeakKiB(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || status != 0) return -1;
  return usage.ru_maxrss;
}

double MBs(std::uintmax_t bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = argc > 1 ? argv[1] : "../shared/corpus";
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) {
    for (const auto& e : fs::directory_iterator(corpus)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "SHA256SUMS" && name != "SOURCES.md" &&
          name.find(".sh") == std::string::npos && e.file_size() > 4096)
        files.push_back(name);
    }
    std::sort(files.begin(), files.end());
  }
  const std::string vlr = VLR_TOOL_BIN;
  const bool xz = Have("xz"), zstd = Have("zstd");
  if (!xz) std::printf("xz not installed: its columns are left out\n");
  if (!zstd) std::printf("zstd not installed: its columns are left out\n");
  const fs::path work = fs::temp_directory_path() / ("bench_rlz20." + std::to_string(getpid()));
  fs::create_directories(work);

  std::printf("%-14s %9s | %9s %9s %9s %7s %7s | %6s %6s %6s | %7s %7s %6s | %8s %8s\n", "file",
              "bytes", "method 7", "xz -9", "zstd -19", "/xz", "/zstd", "enc7", "enc xz", "enc zs",
              "dec7", "dec xz", "ratio", "peak KiB", "win KiB");
  for (const std::string& name : files) {
    const fs::path src = fs::path(corpus) / name;
    const std::uintmax_t bytes = fs::file_size(src);
    const std::string archive = (work / (name + ".vlr")).string();
    fs::remove(archive);
    const double enc7 = TimedCommand(vlr + " a -q --method=7 -m9 --filters=auto --samples=off " + Quote(archive) + " -C " +
                                     Quote(corpus) + " " + Quote(name));
    const std::uintmax_t ours = fs::file_size(archive);
    const double dec7 = Best(vlr + " t -q " + Quote(archive) + " >/dev/null", kDecodeRounds);
    const long peak = PeakKiB(vlr + " t -q " + Quote(archive) + " >/dev/null");
    const vlr::u32 window =
        (32768u << vlr::pack::Lz20ExponentFor(bytes, vlr::pack::kRangeLz20MaxUsefulExponent)) / 1024;

    std::printf("%-14s %9ju | %9ju ", name.c_str(), bytes, ours);
    std::uintmax_t xzSize = 0, zsSize = 0;
    double encXz = 0, encZs = 0, decXz = 0;
    const std::string xzOut = (work / (name + ".xz")).string();
    const std::string zsOut = (work / (name + ".zst")).string();
    if (xz) {
      encXz = TimedCommand("xz -9 -c " + Quote(src.string()) + " > " + Quote(xzOut));
      xzSize = fs::file_size(xzOut);
      decXz = Best("xz -d -c " + Quote(xzOut) + " >/dev/null", kDecodeRounds);
      std::printf("%9ju ", xzSize);
    } else {
      std::printf("%9s ", "-");
    }
    if (zstd) {
      encZs = TimedCommand("zstd -q -19 -c " + Quote(src.string()) + " > " + Quote(zsOut));
      zsSize = fs::file_size(zsOut);
      std::printf("%9ju ", zsSize);
    } else {
      std::printf("%9s ", "-");
    }
    if (xz) std::printf("%7.3f ", static_cast<double>(ours) / xzSize);
    else std::printf("%7s ", "-");
    if (zstd) std::printf("%7.3f ", static_cast<double>(ours) / zsSize);
    else std::printf("%7s ", "-");
    std::printf("| %6.2f ", MBs(bytes, enc7));
    if (xz) std::printf("%6.2f ", MBs(bytes, encXz));
    else std::printf("%6s ", "-");
    if (zstd) std::printf("%6.2f ", MBs(bytes, encZs));
    else std::printf("%6s ", "-");
    std::printf("| %7.1f ", MBs(bytes, dec7));
    if (xz) std::printf("%7.1f %6.2f ", MBs(bytes, decXz), decXz / dec7);
    else std::printf("%7s %6s ", "-", "-");
    std::printf("| %8ld %8u\n", peak, window);
    std::fflush(stdout);
    fs::remove(archive);
    fs::remove(xzOut);
    fs::remove(zsOut);
  }
  std::printf("sizes in bytes; enc and dec in MB/s of unpacked bytes; ratio = our decode speed / "
              "xz -d's (goal >= 1); /xz and /zstd = our size / theirs\n");
  fs::remove_all(work);
  return 0;
}
