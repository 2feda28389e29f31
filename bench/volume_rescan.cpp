// Extracting a split archive of many small volumes with `vlr x`, first into an empty
// folder and then again over the files of the first run, where every target exists and
// is checked against the archive's volumes (a link to one of them must not be written).
// The volumes' identities are worked out once per run, so the second run should cost
// about what the first does, not a check of every volume for every entry.
//
//   bench_volume_rescan [volumes] [folder]   (default 3000 under $TMPDIR or /tmp)
//
// One 400-byte file per volume (stored, volumes of 520 bytes).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/timed_command.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const long volumes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2]
                                   : std::string(tmp && *tmp ? tmp : "/tmp") + "/vlr-bench-volumes";
  if (volumes <= 0) return 2;
  const std::string vlr = Quote(VLR_TOOL_BIN);
  const std::string q = Quote(dir);
  TimedCommand("rm -rf " + q + " && mkdir -p " + q + "/src && cd " + q + "/src && head -c " +
               std::to_string(volumes * 400) + " /dev/urandom | split -b 400 -a 6 - f");
  TimedCommand(vlr + " a -q -m0 --volume-size 520 " + q + "/a.vlr -C " + q + "/src .");
  const double first = TimedCommand(vlr + " x -q -o " + q + "/out " + q + "/a.vlr");
  const double again =
      TimedCommand(vlr + " x -q --overwrite always -o " + q + "/out " + q + "/a.vlr");
  std::printf("%ld entries, about one per volume: first extraction %.2f s, again over its files "
              "%.2f s (%.1fx)\n",
              volumes, first, again, again / first);
  TimedCommand("rm -rf " + q);
  return 0;
}
