// vlr a with method 6: the automatic choice of the text model, the options that force or
// forbid it and set its order and memory, solid archives mixing it with the LZ methods,
// and a model memory the machine cannot give.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "../engine/fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

ProgramRun Vlr(const std::vector<std::string>& args) { return RunProgram(VLR_TOOL_BIN, args); }

Bytes Prose(std::size_t n, u32 seed) {
  static const char* const kWords[] = {"archive", "entry", "model", "the", "of", "text",
                                       "context", "is", "a", "symbol", "memory", "\n"};
  std::mt19937 g(seed);
  Bytes v;
  while (v.size() < n) {
    const std::string w = kWords[g() % 12];
    v.insert(v.end(), w.begin(), w.end());
    v.push_back(' ');
  }
  v.resize(n);
  return v;
}

Bytes Noise(std::size_t n, u32 seed) {
  std::mt19937 g(seed);
  Bytes v(n);
  for (u8& b : v) b = static_cast<u8>(g());
  return v;
}

struct Tree {
  TempDir dir;
  std::string root = dir.Join("src");
  Tree() {
    fs::create_directories(root);
    WriteWholeFile(root + "/a.txt", Prose(120000, 1));
    WriteWholeFile(root + "/b.bin", Noise(40000, 2));
    WriteWholeFile(root + "/c.txt", Prose(30000, 3));
  }
  // Packs with the options and extracts again; returns the listing.
  std::string RoundTrip(const std::vector<std::string>& options) {
    const std::string archive = dir.Join("t.vlr"), out = dir.Join("out");
    fs::remove(archive);
    fs::remove_all(out);
    std::vector<std::string> args{"a", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-C", root, archive, "a.txt", "b.bin", "c.txt"});
    const ProgramRun a = Vlr(args);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    const ProgramRun x = Vlr({"x", "-q", "-o", out, archive});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    for (const char* name : {"a.txt", "b.bin", "c.txt"})
      EXPECT_TRUE(ReadWholeFile(out + "/" + name) == ReadWholeFile(root + "/" + name)) << name;
    return Vlr({"l", archive}).out;
  }
};

// The method column of the listing line of one entry ("text", "LZ fast", "stored").
std::string MethodOf(const std::string& listing, const std::string& name) {
  const std::size_t at = listing.find(" " + name + "\n");
  if (at == std::string::npos) return "?";
  std::istringstream line(listing.substr(listing.rfind('\n', at) + 1));
  std::string field, word;
  for (int i = 0; i < 7; ++i) line >> field;  // attributes, size, packed, ratio, date, time
  if (field == "LZ" && line >> word) field += " " + word;
  return field;
}

TEST(TextMethod, ChoiceAndOptions) {
  Tree t;
  struct Case {
    std::vector<std::string> options;
    const char *a, *b, *c;  // methods of a.txt, b.bin, c.txt
  } const cases[] = {
      {{}, "text", "stored", "text"},  // text to the model, noise stored (it does not shrink)
      {{"--method=lz"}, "LZ fast", "stored", "LZ fast"},
      {{"--method=6", "--order=2", "--model-memory=1"}, "text", "stored", "text"},
      {{"--solid"}, "text", "LZ fast", "text"},  // solid: nothing is stored
      {{"--solid", "--method=6", "-m9"}, "text", "text", "text"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& o : c.options) joined += o + " ";
    SCOPED_TRACE(joined);
    const std::string listing = t.RoundTrip(c.options);
    EXPECT_EQ(MethodOf(listing, "a.txt"), c.a) << listing;
    EXPECT_EQ(MethodOf(listing, "b.bin"), c.b) << listing;
    EXPECT_EQ(MethodOf(listing, "c.txt"), c.c) << listing;
  }
  for (const char* bad : {"--order=1", "--order=17", "--model-memory=0", "--model-memory=1024"}) {
    const ProgramRun r = Vlr({"a", "-q", bad, t.dir.Join("bad.vlr"), "-C", t.root, "a.txt"});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find(std::string(bad).substr(0, std::string(bad).find('='))), std::string::npos) << r.err;
  }
}

// A stream asking for more model memory than the machine gives: the out-of-memory result.
TEST(TextMethod, ModelMemoryThatCannotBeHad) {
  VLR_REQUIRE_ALLOCATION_SHIM();
  Tree t;
  const std::string archive = t.dir.Join("big.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "--method=6", "--model-memory=600", "-C", t.root, archive, "c.txt"}).exitCode, 0);
  EXPECT_EQ(Vlr({"t", "-q", archive}).exitCode, 0);
  const ProgramRun r = RunProgram(VLR_TOOL_BIN, {"t", archive},
                                  {"LD_PRELOAD=" VLR_FAILING_MALLOC, "VLR_FAIL_ALLOC_FROM=500000000"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE((r.out + r.err).find("memory"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace vlr::test
