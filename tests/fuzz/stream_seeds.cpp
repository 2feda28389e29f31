// Seed maker of lz20_stream_fuzz: takes archives made by our writer, cuts the packed
// stream of every compressed, unencrypted entry out of them and writes it in the target's
// input layout (a run of solid entries goes into one input, up to four entries). Each
// stream is decoded once through the dispatch and kept only when its CRC matches, so the
// seeds are known valid streams. With --method 5 it takes the method 5 entries instead,
// for sample20_stream_fuzz (same layout).
//
//   fuzz_stream_seeds [--method 5] OUTPUT-FOLDER ARCHIVE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "common/text.h"
#include "engine/archive.h"
#include "engine/decode_request.h"
#include "fuzz/fuzz_support.h"
#include "support/memory_host.h"

using namespace vlr;

namespace {

std::vector<u8> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Emit(const std::string& folder, int* count, const std::vector<u8>& seed) {
  if (seed.empty()) return;
  const std::string path = folder + "/stream-" + std::to_string((*count)++);
  fuzz::WriteBytes(path, seed.data(), seed.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool samples = argc > 2 && std::string(argv[1]) == "--method" && std::string(argv[2]) == "5";
  if (samples) {
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_stream_seeds [--method 5] OUTPUT-FOLDER ARCHIVE...\n");
    return 2;
  }
  const std::string out = argv[1];
  int count = 0;
  for (int a = 2; a < argc; ++a) {
    const std::vector<u8> file = ReadAll(argv[a]);
    engine::VlrArchive reader;
    reader.Open(fuzz::Internal(argv[a]).c_str());
    if (reader.LastResult() != kResultOk) continue;
    engine::ItemList* patterns = reader.NewList(engine::kListPatterns);
    reader.AddPattern(patterns, "*.*");
    engine::ItemList* entries = reader.NewList(engine::kListEntries);
    engine::ArchiveInfo info{};
    reader.List(patterns, nullptr, nullptr, entries, &info);

    test::MemoryHost host;
    codec::BitReader bits;
    bits.Create(&host);
    codec::DecoderSet decoders;
    std::vector<u8> seed;
    int inSeed = 0;
    for (const engine::ListItem* item = entries->head; item; item = item->next) {
      const engine::EntryRecord& e = *item->entry;
      const u64 start = e.blockPosition + e.headerLength;
      const bool lz = (e.method >= 1 && e.method <= 4) || e.method == 7;
      const bool usable = (samples ? e.method == 5 : lz) && e.version == 20 &&
                          e.encryption == 0 && e.packedSize <= 65535 &&
                          e.unpackedSize < (4u << 20) && start + e.packedSize <= file.size() &&
                          (e.flags & 0x18) == 0;  // not split across volumes
      const bool solid = (e.flags & 4) != 0;
      if (!usable || !solid || inSeed == 4) {
        Emit(out, &count, seed);
        seed.clear();
        inSeed = 0;
        decoders.DestroyDecoders();
      }
      if (!usable) continue;
      const std::vector<u8> packed(file.begin() + static_cast<std::ptrdiff_t>(start),
                                   file.begin() + static_cast<std::ptrdiff_t>(start + e.packedSize));
      host.SetPacked(packed);
      host.output.clear();
      host.result = kResultOk;
      const codec::EntryParams params{e.version, e.method,
                                      engine::DecodeRequestOf(e.flags, e.filterHeader != 0),
                                      e.packedSize, e.unpackedSize, e.crc};
      decoders.DecodeEntryData(params, bits, host);
      if (host.result != kResultOk) {
        std::fprintf(stderr, "%s: %s does not decode (%d), left out\n", argv[a], e.name,
                     static_cast<int>(host.result));
        continue;
      }
      const u32 size = static_cast<u32>(e.unpackedSize);
      seed.push_back(static_cast<u8>((e.flags >> 8) & 15));
      seed.push_back(static_cast<u8>((e.filterHeader != 0 ? 1 : 0) | (solid ? 2 : 0) |
                                     (e.method == 7 ? 32 : 0)));
      seed.push_back(static_cast<u8>(size));
      seed.push_back(static_cast<u8>(size >> 8));
      seed.push_back(static_cast<u8>(size >> 16));
      seed.push_back(static_cast<u8>(e.packedSize));
      seed.push_back(static_cast<u8>(e.packedSize >> 8));
      seed.insert(seed.end(), packed.begin(), packed.end());
      ++inSeed;
    }
    Emit(out, &count, seed);
    reader.FreeList(entries);
    reader.FreeList(patterns);
    reader.Close();
  }
  std::printf("%d stream seeds in %s\n", count, out.c_str());
  return 0;
}
