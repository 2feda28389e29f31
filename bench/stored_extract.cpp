// Throughput of extracting a large stored archive with `vlr x`, side by side with `cp` of
// the same bytes, in one run. Both read a file that is in the page cache after it was
// written and write a new file of the same size into the same folder; each is run several
// times and the best time counts. cp may copy inside the kernel without passing the bytes
// through a buffer of its own; the extraction checks the CRC of every byte and writes
// them from a mapped view of the archive. `dd bs=64k`, a copy through a 64 KiB buffer, is
// shown as well.
//
// Every timed command starts alike: all outputs removed and nothing left to write back
// (sync), so that none of them pays for writing back the output of the command before it.
//
//   bench_stored_extract [MiB] [folder]     (default 512 MiB under $TMPDIR or /tmp)
//
// It works in a new folder of its own below the folder given and removes only that.
//
// The goal is a ratio of at least 0.8 of cp's throughput.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timed_command.h"
#include "common/file.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

using vlr::u64;
using vlr::u8;

// Runs of each command; the best time counts (the machine may be shared and noisy).
constexpr int kRounds = 10;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The folder of this program: vlr lies beside it in the build folder.
std::string OwnFolder() {
  char self[vlr::kPathSize], native[vlr::kPathSize * 4];
  vlr::plat::ModulePath(self, sizeof self);
  vlr::CutLastComponent(self);
  vlr::plat::ToNativePath(self, native, sizeof native);
  return native;
}

bool WriteData(const std::string& native, u64 bytes) {
  char path[vlr::kPathSize];
  if (!vlr::plat::FromNativePath(native.c_str(), path, sizeof path)) return false;
  const vlr::FileHandle file = vlr::OpenFile(path, "w");
  if (file == vlr::kNoFile) return false;
  std::vector<u8> block(1 << 20);
  unsigned state = 0x12345678u;
  bool ok = true;
  for (u64 done = 0; ok && done < bytes; done += block.size()) {
    for (u8& b : block) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<u8>(state);
    }
    ok = vlr::WriteBytes(file, block.data(), block.size()) == static_cast<vlr::i64>(block.size());
  }
  return vlr::CloseFile(file) != 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const char* tmp = std::getenv("TMPDIR");
  // The work goes into a new folder of its own below the one given (default: the
  // temporary folder), and only that folder is removed: the folder given may hold other
  // things.
  const std::string parent = argc > 2 ? argv[2] : std::string(tmp && *tmp ? tmp : "/tmp");
  const std::string dir = parent + "/vlr-bench-stored-" + std::to_string(vlr::plat::RandomNumber());
  const std::string vlrTool = OwnFolder() + "/vlr";
  const u64 bytes = mib << 20;
  if (mib == 0) return 2;

  TimedCommand("mkdir -p " + Quote(parent) + " && mkdir " + Quote(dir));  // a new one, or stop
  std::printf("generating %llu MiB in %s\n", static_cast<unsigned long long>(mib), dir.c_str());
  if (!WriteData(dir + "/data.bin", bytes)) {
    std::fprintf(stderr, "cannot write the data\n");
    return 1;
  }
  const double pack = TimedCommand(Quote(vlrTool) + " a -q -m0 -C " + Quote(dir) + " " +
                               Quote(dir + "/stored.vlr") + " data.bin");

  const std::string extract = Quote(vlrTool) + " x -q -o " + Quote(dir + "/out") + " " +
                              Quote(dir + "/stored.vlr");
  const std::string copy = "cp " + Quote(dir + "/data.bin") + " " + Quote(dir + "/copy.bin");
  const std::string buffered = "dd bs=64k status=none if=" + Quote(dir + "/data.bin") +
                               " of=" + Quote(dir + "/copy2.bin");
  const std::string clean = "rm -rf " + Quote(dir + "/out") + " " + Quote(dir + "/copy.bin") +
                            " " + Quote(dir + "/copy2.bin") + "; sync";
  double bestExtract = 1e9, bestCopy = 1e9, bestBuffered = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    TimedCommand(clean);
    bestExtract = std::min(bestExtract, TimedCommand(extract));
    TimedCommand(clean);
    bestCopy = std::min(bestCopy, TimedCommand(copy));
    TimedCommand(clean);
    bestBuffered = std::min(bestBuffered, TimedCommand(buffered));
  }
  // The last outputs are the data.
  TimedCommand("cmp " + Quote(dir + "/data.bin") + " " + Quote(dir + "/copy2.bin"));
  TimedCommand(clean + " && " + extract + " && " + copy);
  TimedCommand("cmp " + Quote(dir + "/data.bin") + " " + Quote(dir + "/out/data.bin") + " && cmp " +
           Quote(dir + "/data.bin") + " " + Quote(dir + "/copy.bin"));
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-28s %10s %10s\n", "", "seconds", "MB/s");
  std::printf("%-28s %10.3f %10.1f\n", "vlr a (stored, for reference)", pack, mb / pack);
  std::printf("%-28s %10.3f %10.1f\n", "vlr x", bestExtract, mb / bestExtract);
  std::printf("%-28s %10.3f %10.1f\n", "cp", bestCopy, mb / bestCopy);
  std::printf("%-28s %10.3f %10.1f\n", "dd bs=64k", bestBuffered, mb / bestBuffered);
  std::printf("vlr x / cp throughput: %.2f (goal: at least 0.80)\n", bestCopy / bestExtract);
  std::printf("vlr x / dd bs=64k throughput: %.2f\n", bestBuffered / bestExtract);
  TimedCommand("rm -rf " + Quote(dir));
  return 0;
}
