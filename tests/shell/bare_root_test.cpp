// The module needs nothing but the C library where it runs: its image names no other
// library and stays within its size, and a self-extracting file extracts inside a root that
// holds only the file, the loader, the libraries ldd lists and an empty /tmp.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What a 64-bit ELF image asks of the loader, read from its dynamic section: the
// libraries (DT_NEEDED) and the symbol versions (DT_VERNEED, e.g. "GLIBC_2.34").
struct DynamicNeeds {
  std::vector<std::string> libraries;
  std::vector<std::string> versions;
};

DynamicNeeds ReadDynamicNeeds(const Bytes& image) {
  DynamicNeeds needs;
  if (image.size() < sizeof(Elf64_Ehdr)) return needs;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  auto segment = [&](std::size_t i) {
    Elf64_Phdr p;
    std::memcpy(&p, image.data() + header.e_phoff + i * sizeof p, sizeof p);
    return p;
  };
  // Addresses in the dynamic section are mapped back to file offsets through PT_LOAD.
  auto offsetOf = [&](u64 address) -> u64 {
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
      const Elf64_Phdr p = segment(i);
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz)
        return address - p.p_vaddr + p.p_offset;
    }
    return 0;
  };
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const Elf64_Phdr p = segment(i);
    if (p.p_type != PT_DYNAMIC) continue;
    std::vector<u64> needed;
    u64 strtab = 0, verneed = 0, verneedCount = 0;
    for (u64 at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, image.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
      if (d.d_tag == DT_STRTAB) strtab = offsetOf(d.d_un.d_ptr);
      if (d.d_tag == DT_VERNEED) verneed = offsetOf(d.d_un.d_ptr);
      if (d.d_tag == DT_VERNEEDNUM) verneedCount = d.d_un.d_val;
    }
    auto text = [&](u64 n) { return std::string(reinterpret_cast<const char*>(image.data() + strtab + n)); };
    for (u64 n : needed) needs.libraries.push_back(text(n));
    for (u64 k = 0, at = verneed; k < verneedCount && at != 0; ++k) {
      Elf64_Verneed v;
      std::memcpy(&v, image.data() + at, sizeof v);
      for (u64 j = 0, aux = at + v.vn_aux; j < v.vn_cnt; ++j) {
        Elf64_Vernaux a;
        std::memcpy(&a, image.data() + aux, sizeof a);
        needs.versions.push_back(text(a.vna_name));
        aux += a.vna_next;
      }
      if (v.vn_next == 0) break;
      at += v.vn_next;
    }
  }
  return needs;
}

// The minor number of "GLIBC_2.N"; -1 for other names.
int GlibcMinor(const std::string& version) {
  const std::string prefix = "GLIBC_2.";
  if (version.rfind(prefix, 0) != 0) return -1;
  return std::atoi(version.c_str() + prefix.size());
}

#if defined(__OPTIMIZE__)
constexpr bool kOptimised = true;
#else
constexpr bool kOptimised = false;
#endif

TEST(ModuleImage, NeedsOnlyTheCLibraryAndStaysWithinItsSize) {
  if (kSanitized) GTEST_SKIP() << "a sanitized module is neither small nor self-contained";
  if (!kOptimised) GTEST_SKIP() << "an unoptimised module is not the one shipped";
  const Bytes image = ReadWholeFile(VLR_SFX_BIN);
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  EXPECT_LE(image.size(), 200000u) << "the stripped module has outgrown its budget";
  const DynamicNeeds needs = ReadDynamicNeeds(image);
  EXPECT_FALSE(needs.libraries.empty()) << "no dynamic section read";
  for (const std::string& name : needs.libraries)
    EXPECT_TRUE(name == "libc.so.6" || name == "libm.so.6") << "the module needs " << name;
  // The README promises glibc 2.34 (the start-up code's __libc_start_main) and later.
  int newest = -1;
  for (const std::string& version : needs.versions) newest = std::max(newest, GlibcMinor(version));
  EXPECT_GE(newest, 2) << "no symbol versions read";
  EXPECT_LE(newest, 34) << "the module asks for a C library newer than the README names";
}

TEST(BareRoot, SelfExtractingFileRunsWithNothingButTheCLibrary) {
  VLR_REQUIRE_SFX_MODULE();
  TempDir dir;
  const std::string source = dir.Join("source");
  fs::create_directories(source + "/docs/sub");
  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i * 7 % 113) + " of the readme\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes binary(70000);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<unsigned char>(i * i >> 3);
  WriteWholeFile(source + "/readme.txt", text);
  WriteWholeFile(source + "/docs/sub/data.bin", binary);
  WriteWholeFile(source + "/docs/empty.txt", {});
  // A name beyond ASCII: in the root there is no converter, only the carried code pages.
  const std::string german = "Gr\xC3\xBC\xC3\x9F" "e.txt";
  WriteWholeFile(source + "/" + german, {'h', 'i'});

  const std::string sfx = dir.Join("setup");
  ProgramRun made = RunProgram(
      VLR_TOOL_BIN, {"a", "-q", "--sfx", "--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini",
                     "--module", VLR_SFX_BIN, "--silent", "--target", "%Temp%\\bare", "--",
                     "-C", source, sfx, "."},
      {"LC_ALL=de_DE.UTF-8"});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const std::string root = dir.Join("root");
  ProgramRun run = RunProgram(std::string(VLR_SOURCE_DIR) + "/scripts/bare_root.sh",
                              {root, sfx, "LANG=de_DE.UTF-8"});
  if (run.exitCode == 77) GTEST_SKIP() << run.err;
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  // The root held the file, the loader and the C library, nothing else.
  std::set<std::string> libraries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string().substr(root.size());
    if (entry.is_regular_file() && path != "/setup" && path.rfind("/tmp/", 0) != 0)
      libraries.insert(entry.path().filename().string());
  }
  libraries.erase("libm.so.6");
  EXPECT_EQ(libraries, (std::set<std::string>{"ld-linux-x86-64.so.2", "libc.so.6"}));

  const std::string out = root + "/tmp/bare";
  EXPECT_EQ(ReadWholeFile(out + "/readme.txt"), text);
  EXPECT_EQ(ReadWholeFile(out + "/docs/sub/data.bin"), binary);
  EXPECT_TRUE(fs::is_regular_file(out + "/docs/empty.txt"));
  EXPECT_EQ(fs::file_size(out + "/docs/empty.txt"), 0u);
  EXPECT_EQ(ReadWholeFile(out + "/" + german), (Bytes{'h', 'i'}));
}

}  // namespace
}  // namespace vlr::test
