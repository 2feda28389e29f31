// Decoding speed of multimedia blocks (LZ methods with --filters=auto --samples=off) on the
// corpus waves, side by side in paired rounds with `xz -d` of the same wave packed by
// `xz -6`, and, when a second tool is given, with that tool's `vlr t` of the same archive
// (an older build: the ratio then shows what a change gained, same archive, same bytes).
// Each round times every command once, in turn; a ratio is peer CPU time / our CPU time of
// one round (above 1: we are faster), printed as median and range over the rounds. A peer
// that is not on PATH is skipped.
//
//   bench_media_blocks [corpus-folder [baseline-vlr]]   (corpus default: $VLR_CORPUS, else
//                                                        ../shared/corpus by the sources)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timed_command.h"

namespace {

using bench::CorpusFolder;
using bench::FileSize;
using bench::Quote;

constexpr int kRounds = 7;

// "median (lowest..highest)" of the per-round ratios.
std::string Summary(std::vector<double> r) {
  if (r.empty()) return "-";
  std::sort(r.begin(), r.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f..%.2f)", r[r.size() / 2], r.front(), r.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = CorpusFolder(argc, argv);
  const std::string vlr = Quote(VLR_TOOL_BIN);
  const std::string baseline = argc > 2 ? Quote(argv[2]) : "";
  const bool xz = std::system("command -v xz >/dev/null 2>&1") == 0;
  if (!xz) std::printf("xz not found on PATH: the comparison with xz -d is skipped\n");
  char work[] = "/tmp/vlr-bench-media-XXXXXX";
  if (mkdtemp(work) == nullptr) return 1;
  const std::string dir = work;
  const std::string quiet = " >/dev/null 2>&1";
  std::printf("%-14s %10s %8s %22s %22s\n", "file", "size", "MB/s", "xz -d / vlr t",
              baseline.empty() ? "" : "baseline / vlr t");
  for (const char* name : {"speech16.wav", "music16s.wav", "speech8.wav", "music8s.wav"}) {
    const std::string wav = corpus + "/" + name;
    const long long size = FileSize(wav);
    if (size <= 0) {
      std::printf("%-14s not found in %s\n", name, corpus.c_str());
      continue;
    }
    const std::string local = dir + "/" + name, archive = dir + "/media.vlr";
    const std::string packed = dir + "/x.xz";
    TimedCommand("cp " + Quote(wav) + " " + Quote(local));
    TimedCommand(vlr + " a -q -f --samples=off --filters=auto -C " + Quote(dir) + " " +
                 Quote(archive) + " " + name + quiet);
    if (xz) TimedCommand("xz -6 -k -c " + Quote(local) + " > " + Quote(packed));
    std::vector<double> toXz, toBaseline;
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      const double ours = TimedCommandTimes(vlr + " t " + Quote(archive) + quiet).cpu;
      best = std::min(best, ours);
      if (ours <= 0) continue;  // below the clock's resolution: no ratio from this round
      if (xz) toXz.push_back(TimedCommandTimes("xz -d -c " + Quote(packed) + quiet).cpu / ours);
      if (!baseline.empty())
        toBaseline.push_back(TimedCommandTimes(baseline + " t " + Quote(archive) + quiet).cpu / ours);
    }
    std::printf("%-14s %10lld %8.1f %22s %22s\n", name, size,
                best > 0 ? static_cast<double>(size) / 1e6 / best : 0.0, Summary(toXz).c_str(),
                baseline.empty() ? "" : Summary(toBaseline).c_str());
    TimedCommand("rm -f " + Quote(local) + " " + Quote(archive) + " " + Quote(packed));
  }
  TimedCommand("rmdir " + Quote(dir));
  return 0;
}
