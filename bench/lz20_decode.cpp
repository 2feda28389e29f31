// Decode speed of the version 20 LZ decoder (methods 1-4) beside zlib's inflate, and the
// compression ratio of our default level beside gzip -9 and xz -6, for every file of the
// benchmark corpus; then the version 11 decoder on the same files (packed by the version 11
// encoder with the same dictionary, at most 4 MiB) beside both.
//
//   bench_lz20_decode [corpus-folder] [file...]
//
// The corpus folder defaults to $VLR_CORPUS, else ../shared/corpus next to the source tree.
// Every file is packed once with our encoder (default level and options; the dictionary
// fits the file up to the default size) and once with zlib at level 9 (gzip framing).
// Each side then decodes its stream repeatedly into memory, with its checksum (our CRC-32,
// gzip's CRC-32), and the best run counts: MB/s = original bytes / seconds (10^6 bytes).
// Our decoder runs through the method dispatch with the CRC verdict; a failed verdict ends
// the program with an error. zlib links into this benchmark only, never into the product.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "common/crc32.h"
#include "common/format.h"
#include "pack/lz/lz11_encoder.h"
#include "pack/lz/lz20_encoder.h"

namespace {

using vlr::i32;
using vlr::u32;
using vlr::u64;
using vlr::u8;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Packed bytes from memory, output counted and dropped.
class BenchHost : public vlr::codec::DecodeHost {
 public:
  const u8* packed = nullptr;
  std::size_t size = 0, pos = 0;
  u64 written = 0;
  i32 ReadPacked(u8* buffer, u32 count) override {
    u64 n = std::min<u64>(count, job.packedRemaining);
    n = std::min<u64>(n, size - pos);
    std::memcpy(buffer, packed + pos, n);
    pos += n;
    job.packedRemaining -= n;
    return static_cast<i32>(n);
  }
  bool WriteTarget(const u8*, std::size_t count) override {
    written += count;
    return true;
  }
  int ProgressCallback(u32, u32) override { return 1; }
};

std::vector<u8> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Best time of repeated runs: at least 3 and at least about 1.5 s in total.
template <class F>
double BestSeconds(F&& run) {
  double best = 1e30, total = 0;
  for (int i = 0; i < 3 || (total < 1.5 && i < 50); ++i) {
    const auto t0 = Clock::now();
    run();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
    total += s;
  }
  return best;
}

std::vector<u8> GzipCompress(const std::vector<u8>& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<u8> out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<u8*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool GzipDecompress(const std::vector<u8>& packed, std::vector<u8>& out) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = const_cast<u8*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

// Size of `tool args < file` on stdout.
u64 ToolSize(const std::string& tool, const fs::path& file) {
  const std::string cmd = tool + " -c '" + file.string() + "' | wc -c";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  unsigned long long n = 0;
  if (std::fscanf(p, "%llu", &n) != 1) n = 0;
  pclose(p);
  return n;
}

fs::path DefaultCorpus() {
  if (const char* env = std::getenv("VLR_CORPUS")) return env;
  // The source tree is two levels above this file; the corpus sits beside the tree (or
  // beside the folder of worktrees).
  const fs::path tree = fs::path(__FILE__).parent_path().parent_path();
  for (const fs::path& p : {tree / ".." / "shared" / "corpus", tree / ".." / ".." / "shared" / "corpus"})
    if (fs::is_directory(p)) return p;
  return tree / ".." / "shared" / "corpus";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : DefaultCorpus();
  std::vector<fs::path> files;
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) files.push_back(corpus / argv[i]);
  } else if (fs::is_directory(corpus)) {
    for (const auto& e : fs::directory_iterator(corpus)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name == "SHA256SUMS" || name.ends_with(".md") || name.ends_with(".sh") ||
          e.file_size() < 4096)
        continue;
      files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s (give the folder as the first argument)\n",
                 corpus.string().c_str());
    return 2;
  }

  std::printf("%-14s %10s | %8s %8s %8s | %9s %9s %6s\n", "file", "bytes", "ours", "gzip-9",
              "xz-6", "ours MB/s", "zlib MB/s", "ratio");
  u64 totalIn = 0, totalOurs = 0, totalGz = 0, totalXz = 0;
  double totalOurTime = 0, totalZlibTime = 0;
  bool allFaster = true;
  struct OlderRow {
    std::string name;
    std::size_t bytes, packed11, packed20;
    double t11, t20, zlib = 0;
    std::size_t gz = 0;
  };
  std::vector<OlderRow> olderRows;
  for (const fs::path& file : files) {
    const std::vector<u8> data = ReadFile(file);
    vlr::pack::Lz20Options options;
    options.dictExponent = vlr::pack::Lz20ExponentFor(data.size());
    vlr::pack::Lz20Encoder encoder;
    std::vector<u8> packed;
    vlr::pack::Lz20EntryResult er;
    if (!encoder.Encode(data.data(), data.size(), options, false, packed, &er)) {
      std::fprintf(stderr, "%s: encoder refused the options\n", file.string().c_str());
      return 1;
    }
    const u32 crc = vlr::Crc32Update(vlr::kCrcStart, data.data(), data.size());
    // Best decode time of a stream through the method dispatch; < 0 when it fails.
    auto decodeTime = [&](u32 version, const std::vector<u8>& stream, u32 filterHeader, u32 exponent) {
      const vlr::codec::DecodeRequest request{
          .filterHeader = filterHeader != 0, .windowSize = vlr::format::WindowSize(exponent)};
      const vlr::codec::EntryParams entry{version, 2, request, stream.size(), data.size(), crc};
      BenchHost host;
      vlr::codec::BitReader bits;
      vlr::codec::DecoderSet set;
      if (!bits.Create(&host)) return -1.0;
      bool ok = true;
      const double t = BestSeconds([&] {
        host.packed = stream.data();
        host.size = stream.size();
        host.pos = 0;
        host.written = 0;
        host.result = vlr::kResultOk;
        set.DecodeEntryData(entry, bits, host);
        ok = ok && host.result == vlr::kResultOk && host.written == data.size();
      });
      return ok ? t : -1.0;
    };
    const double ours = decodeTime(20, packed, er.filterHeader, options.dictExponent);
    if (ours < 0) {
      std::fprintf(stderr, "%s: our decoder failed\n", file.string().c_str());
      return 1;
    }
    vlr::pack::Lz11Options o11;
    o11.dictExponent = std::min(options.dictExponent, vlr::pack::kLz11MaxDictExponent);
    vlr::pack::Lz11Encoder encoder11;
    std::vector<u8> packed11;
    vlr::pack::Lz20EntryResult er11;
    if (!encoder11.Encode(data.data(), data.size(), o11, false, packed11, &er11)) return 1;
    const double older = decodeTime(11, packed11, er11.filterHeader, o11.dictExponent);
    if (older < 0) {
      std::fprintf(stderr, "%s: the version 11 decoder failed\n", file.string().c_str());
      return 1;
    }
    olderRows.push_back({file.filename().string(), data.size(), packed11.size(), packed.size(),
                         older, ours});
    const std::vector<u8> gz = GzipCompress(data);
    std::vector<u8> out(data.size());
    bool zok = true;
    const double zlibTime = BestSeconds([&] { zok = zok && GzipDecompress(gz, out); });
    if (!zok || out != data) {
      std::fprintf(stderr, "%s: zlib round trip failed\n", file.string().c_str());
      return 1;
    }
    const u64 gz9 = ToolSize("gzip -9", file), xz6 = ToolSize("xz -6", file);
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("%-14s %10zu | %8.3f %8.3f %8.3f | %9.1f %9.1f %6.2f\n",
                file.filename().string().c_str(), data.size(),
                static_cast<double>(packed.size()) / data.size(), static_cast<double>(gz9) / data.size(),
                static_cast<double>(xz6) / data.size(), mb / ours, mb / zlibTime, zlibTime / ours);
    std::fflush(stdout);
    if (ours > zlibTime) allFaster = false;
    totalIn += data.size();
    totalOurs += packed.size();
    totalGz += gz9;
    totalXz += xz6;
    totalOurTime += ours;
    totalZlibTime += zlibTime;
    olderRows.back().zlib = zlibTime;
    olderRows.back().gz = gz.size();
  }
  const double mb = static_cast<double>(totalIn) / 1e6;
  std::printf("%-14s %10llu | %8.3f %8.3f %8.3f | %9.1f %9.1f %6.2f\n", "total",
              static_cast<unsigned long long>(totalIn), static_cast<double>(totalOurs) / totalIn,
              static_cast<double>(totalGz) / totalIn, static_cast<double>(totalXz) / totalIn,
              mb / totalOurTime, mb / totalZlibTime, totalZlibTime / totalOurTime);
  std::printf("ratios: packed / original (smaller is better); ratio: our speed / zlib inflate\n");
  std::printf("decoding %s faster than zlib inflate on every file\n", allFaster ? "is" : "is NOT");

  // The version 11 decoder on the same files.
  std::printf("\n%-14s %10s | %8s %8s %8s | %9s %9s %9s | %7s %7s\n", "file", "bytes", "v11", "v20",
              "gzip-9", "v11 MB/s", "v20 MB/s", "zlib MB/s", "v11/v20", "v11/zlib");
  double t11 = 0, t20 = 0, tz = 0;
  u64 in = 0, p11 = 0, p20 = 0, pg = 0;
  double worst = 1e30;
  for (const OlderRow& r : olderRows) {
    const double m = static_cast<double>(r.bytes) / 1e6;
    std::printf("%-14s %10zu | %8.3f %8.3f %8.3f | %9.1f %9.1f %9.1f | %7.2f %7.2f\n", r.name.c_str(),
                r.bytes, static_cast<double>(r.packed11) / r.bytes, static_cast<double>(r.packed20) / r.bytes,
                static_cast<double>(r.gz) / r.bytes, m / r.t11, m / r.t20, m / r.zlib, r.t20 / r.t11,
                r.zlib / r.t11);
    worst = std::min(worst, r.t20 / r.t11);
    t11 += r.t11, t20 += r.t20, tz += r.zlib;
    in += r.bytes, p11 += r.packed11, p20 += r.packed20, pg += r.gz;
  }
  std::printf("%-14s %10llu | %8.3f %8.3f %8.3f | %9.1f %9.1f %9.1f | %7.2f %7.2f\n", "total",
              static_cast<unsigned long long>(in), static_cast<double>(p11) / in, static_cast<double>(p20) / in,
              static_cast<double>(pg) / in, in / 1e6 / t11, in / 1e6 / t20, in / 1e6 / tz, t20 / t11, tz / t11);
  std::printf("v11/v20: version 11 decode speed / version 20 (goal >= 0.9; lowest %.2f); v11/zlib: "
              "/ zlib inflate (gzip -d)\n", worst);
  return 0;
}
