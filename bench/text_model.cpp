// Method 6 benchmark: for text-en.txt and source.txt of the corpus, at a few model orders
// and memories, the size of our stream beside the context-model method of 7z's zip format at the
// same order and memory (the same algorithm family in another container) and beside
// xz -9; then the decoding speed of `vlr t` on a method 6 archive against `7z t` on that
// zip file, and the peak memory of `vlr t` beside the model memory the stream asks for.
// Peers that are not installed are left out (their columns show "-").
//
//   bench_text_model [--quick] [corpus folder]       (default ../shared/corpus)
//
// --quick: one order and memory, no speed runs. A developer tool: it reads the corpus and
// starts the peers with the C library directly.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "pack/archive_writer.h"
#include "pack/text/text_encoder.h"
#include "timed_command.h"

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

bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

long PipeSize(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  long total = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += static_cast<long>(n);
  return pclose(p) == 0 ? total : -1;
}

// The packed size of the one entry of a zip file, from 7z's technical listing.
long ZipPackedSize(const std::string& zip) {
  std::FILE* p = popen(("7z l -slt '" + zip + "' 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  long size = -1;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    if (!std::strncmp(line, "Packed Size = ", 14)) size = std::atol(line + 14);
  }
  pclose(p);
  return size;
}

long MaxChildRssKiB() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

// Peak resident memory of one command (its own process and children), in KiB.
long PeakKiB(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? u.ru_maxrss : -1;
}

std::string Ratio(long ours, long peer) {
  if (ours < 0 || peer <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", static_cast<double>(ours) / static_cast<double>(peer));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "../shared/corpus";
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) quick = true;
    else dir = argv[i];
  }
  const bool have7z = Have("7z"), haveXz = Have("xz");
  if (!have7z) std::printf("7z not installed (Debian package p7zip-full): its columns are left out\n");
  struct Setting {
    u32 order, memoryMiB;
  };
  std::vector<Setting> settings = {{6, 16}, {8, 64}, {16, 256}};
  if (quick) settings = {{6, 16}};
  const char* files[] = {"text-en.txt", "source.txt"};
  char tmpl[] = "/tmp/vlr_text_bench.XXXXXX";
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 1;
  const std::string work = tmp;

  std::printf("%-12s %5s %5s %10s %10s %8s %10s %8s %8s %8s %9s %9s\n", "file", "order", "MiB",
              "size", "ours", "7z zip", "ours/7z", "xz -9", "ours/xz", "t ours", "t 7z",
              "speed");
  for (const char* name : files) {
    const std::string path = dir + "/" + name;
    std::vector<u8> data;
    if (!ReadAll(path, data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const long xz = haveXz ? PipeSize("xz -9 -c '" + path + "'") : -1;
    for (const Setting& s : settings) {
      pack::TextEncoder enc;
      std::vector<u8> packed;
      if (!enc.Begin(packed, false, s.order, s.memoryMiB)) return 1;
      enc.Encode(data.data(), data.size());
      enc.End();
      const long ours = static_cast<long>(packed.size());
      long peer = -1;
      const std::string zip = work + "/" + name + ".zip";
      if (have7z) {
        std::remove(zip.c_str());
        const std::string cmd = "7z a -tzip -mm=PPMd -mo=" + std::to_string(s.order) +
                                " -mmem=" + std::to_string(s.memoryMiB) + "m '" + zip + "' '" +
                                path + "' >/dev/null";
        if (std::system(cmd.c_str()) == 0) peer = ZipPackedSize(zip);
      }
      std::string tOurs = "-", tPeer = "-", speed = "-";
      if (!quick) {
        const std::string archive = work + "/" + name + ".vlr";
        std::remove(archive.c_str());
        const std::string add = std::string(VLR_TOOL_BIN) + " a -q --method=6 --order=" +
                                std::to_string(s.order) + " --model-memory=" +
                                std::to_string(s.memoryMiB) + " '" + archive + "' -C '" + dir +
                                "' " + name + " >/dev/null";
        TimedCommand(add);
        double best = 1e9, bestPeer = 1e9;
        for (int r = 0; r < 3; ++r) {
          best = std::min(best, TimedCommand(std::string(VLR_TOOL_BIN) + " t '" + archive + "' >/dev/null"));
          if (peer > 0) bestPeer = std::min(bestPeer, TimedCommand("7z t '" + zip + "' >/dev/null"));
        }
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", best);
        tOurs = b;
        if (peer > 0) {
          std::snprintf(b, sizeof b, "%.3f", bestPeer);
          tPeer = b;
          std::snprintf(b, sizeof b, "%.3f", bestPeer / best);
          speed = b;
        }
        const long peak = PeakKiB(std::string(VLR_TOOL_BIN) + " t '" + archive + "' >/dev/null");
        std::printf("  peak memory of vlr t: %ld KiB = model %u MiB %+ld KiB\n", peak, s.memoryMiB,
                    peak - static_cast<long>(s.memoryMiB) * 1024);
      }
      std::printf("%-12s %5u %5u %10zu %10ld %8ld %10s %8ld %8s %8s %9s %9s\n", name, s.order,
                  s.memoryMiB, data.size(), ours, peer, Ratio(ours, peer).c_str(), xz,
                  Ratio(ours, xz).c_str(), tOurs.c_str(), tPeer.c_str(), speed.c_str());
    }
  }
  (void)MaxChildRssKiB;
  std::system(("rm -rf '" + work + "'").c_str());
  std::printf("ours/7z: size beside the zip context-model stream at the same order and memory (goal <= 1.005);\n"
              "ours/xz: beside xz -9 (goal < 1); speed: 7z t time / vlr t time (goal >= 1)\n");
  return 0;
}
