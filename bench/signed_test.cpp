// Signature check speed: `vlr t` on a signed 64 MiB stored archive (the whole file is
// hashed with SHA-512 for the signature, then every entry is read and checked against its
// CRC) beside `openssl dgst -sha512` on the same file. Prints both throughputs and their
// ratio; the goal is at least 0.9. The signer is certified by the development root key,
// so the build must embed it (the default).
//
//   bench_signed_test [MiB]      (default 64)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_command.h"

namespace {

namespace fs = std::filesystem;

double Best(const std::string& command, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, TimedCommand(command));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const fs::path dir = fs::temp_directory_path() / ("vlr-bench-signed-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string tool = VLR_TOOL_BIN;
  const std::string in = "cd '" + dir.string() + "' && ";

  {
    std::ofstream data(dir / "data.bin", std::ios::binary);
    std::vector<unsigned char> chunk(1 << 20);
    unsigned x = 12345;
    for (std::size_t m = 0; m < mib; ++m) {
      for (auto& b : chunk) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
      data.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
  }
  TimedCommand(in + tool + " key signer --root '" VLR_SOURCE_DIR "/tests/fixtures/keys/dev-root.key'"
          " --name Bench signer >/dev/null");
  TimedCommand(in + tool + " a -q -m0 --sign signer.key signed.vlr data.bin >/dev/null");
  const double size = static_cast<double>(fs::file_size(dir / "signed.vlr")) / (1 << 20);

  TimedCommand(in + tool + " t -q signed.vlr >/dev/null");  // warm the page cache
  const double test = Best(in + tool + " t -q signed.vlr >/dev/null", 5);
  const double dgst = Best(in + "openssl dgst -sha512 signed.vlr >/dev/null", 5);
  std::printf("signed stored archive of %.1f MiB\n", size);
  std::printf("  vlr t (signature + CRC)   %8.1f MiB/s\n", size / test);
  std::printf("  openssl dgst -sha512      %8.1f MiB/s\n", size / dgst);
  std::printf("  ratio                     %8.2f (goal >= 0.90)\n", dgst / test);
  fs::remove_all(dir);
  return 0;
}
