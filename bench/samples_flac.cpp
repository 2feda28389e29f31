// Lossless sample coding (method 5) of the corpus waves side by side with flac -8 and with
// our own LZ methods (with --filters=auto: the delta filter or multimedia blocks):
//   - size: the archive written with --samples=on against the .flac file and against the
//     archive written with --samples=off --filters=auto (goal: within 2 % of flac);
//   - decoding speed on the 16-bit waves: `vlr t` of the method 5 archive against
//     `flac -d` of the flac -8 file into a new .wav (goal: a ratio of at least 1.0), and,
//     since `vlr t` writes nothing, against `flac -t` (decoding without writing) too.
// Each timed command runs several times and the best time counts, by the wall clock and by
// the CPU time of its processes (steadier on a busy machine). Without flac on PATH only
// the comparison with LZ is printed.
//
//   bench_samples_flac [corpus-folder]   (default $VLR_CORPUS, else ../shared/corpus next
//                                         to the source tree or the folder holding it)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/timed_command.h"

namespace {

using bench::CorpusFolder;
using bench::FileSize;
using bench::Quote;

constexpr int kRounds = 9;  // the machine may be shared and noisy: the best run counts

// The best wall-clock and the best CPU time over the rounds.
CommandTimes Best(const std::string& command) {
  CommandTimes best{1e30, 1e30};
  for (int i = 0; i < kRounds; ++i) {
    const CommandTimes t = TimedCommandTimes(command);
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = CorpusFolder(argc, argv);
  const std::string vlr = Quote(VLR_TOOL_BIN);
  const bool flac = std::system("command -v flac >/dev/null 2>&1") == 0;
  char work[] = "/tmp/vlr-bench-samples-XXXXXX";
  if (mkdtemp(work) == nullptr) return 1;
  const std::string dir = work;
  if (!flac) std::printf("flac not found on PATH: the comparison with flac is skipped\n");
  std::printf("%-14s %10s %10s %10s %10s %8s %8s %15s %15s\n", "file", "size", "method 5", "flac -8",
              "LZ auto", "/flac", "/LZ", "t/flac-d w,cpu", "t/flac-t w,cpu");
  for (const char* name : {"speech16.wav", "music16s.wav", "speech8.wav", "music8s.wav"}) {
    const std::string wav = corpus + "/" + name;
    const long long size = FileSize(wav);
    if (size <= 0) {
      std::printf("%-14s not found in %s\n", name, corpus.c_str());
      continue;
    }
    const std::string local = dir + "/" + name;
    TimedCommand("cp " + Quote(wav) + " " + Quote(local));
    const std::string m5 = dir + "/m5.vlr", lz = dir + "/lz.vlr", fl = dir + "/x.flac";
    const std::string quiet = " >/dev/null 2>&1";
    TimedCommand(vlr + " a -q -f --samples=on -C " + Quote(dir) + " " + Quote(m5) + " " + name + quiet);
    TimedCommand(vlr + " a -q -f --samples=off --filters=auto -C " + Quote(dir) + " " + Quote(lz) +
                 " " + name + quiet);
    const long long m5Size = FileSize(m5), lzSize = FileSize(lz);
    long long flacSize = -1;
    CommandTimes testRatio{0, 0}, decodeRatio{0, 0};
    if (flac) {
      TimedCommand("flac -8 -s -f -o " + Quote(fl) + " " + Quote(local) + quiet);
      flacSize = FileSize(fl);
      if (std::string(name).find("16") != std::string::npos) {
        const CommandTimes ours = Best(vlr + " t -q " + Quote(m5) + quiet);
        const CommandTimes decode =
            Best("flac -d -s -f -o " + Quote(dir + "/out.wav") + " " + Quote(fl) + quiet);
        const CommandTimes test = Best("flac -t -s " + Quote(fl) + quiet);
        decodeRatio = {decode.wall / ours.wall, decode.cpu / ours.cpu};
        testRatio = {test.wall / ours.wall, test.cpu / ours.cpu};
      }
    }
    std::printf("%-14s %10lld %10lld %10lld %10lld", name, size, m5Size, flacSize, lzSize);
    if (flacSize > 0) std::printf(" %8.4f", static_cast<double>(m5Size) / static_cast<double>(flacSize));
    else std::printf(" %8s", "-");
    std::printf(" %8.4f", static_cast<double>(m5Size) / static_cast<double>(lzSize));
    if (decodeRatio.wall > 0)
      std::printf("      %4.2f,%4.2f       %4.2f,%4.2f\n", decodeRatio.wall, decodeRatio.cpu, testRatio.wall,
                  testRatio.cpu);
    else
      std::printf(" %15s %15s\n", "-", "-");
    TimedCommand("rm -f " + Quote(local) + " " + Quote(m5) + " " + Quote(lz) + " " + Quote(fl) + " " +
                 Quote(dir + "/out.wav"));
  }
  std::printf("/flac, /LZ: method 5 archive size over the peer's (goal /flac <= 1.02); "
              "t/flac-d, t/flac-t: flac's decoding time over vlr t's, wall clock and CPU "
              "(goal >= 1.0)\n");
  TimedCommand("rmdir " + Quote(dir));
  return 0;
}
