// vlr a: creates an archive from files and folders, optionally split into volumes and
// optionally as a self-extracting file (module and data block in front of the archive).
#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/filters/filter_flags.h"
#include "common/file.h"
#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "pack/archive_writer.h"
#include "pack/lz/lz20_entry_encoder.h"
#include "pack/text/text_choice.h"
#include "pack/text/text_encoder.h"
#include "pack/samples/sample_encoder20.h"
#include "pack/sfx_block.h"
#include "platform/platform.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/options.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

int RunSfx(int argc, char** argv);

extern const char kAddHelp[] =
    "  vlr a [options] ARCHIVE PATH...\n"
    "  Creates ARCHIVE from the files and folders given; a folder is added with everything\n"
    "  below it (linked folders are left out). Each PATH is taken relative to the base\n"
    "  folder and stored under that relative name; absolute paths and paths with .. are\n"
    "  refused, and the path . stands for everything in the base folder. Files are\n"
    "  compressed (format 20, methods 1-4, 6 for text, or 7 with --method=7; PCM waves\n"
    "  method 5, see --samples) unless -m0 stores them (method 0); a file whose packed data\n"
    "  would be larger than itself is stored too (except in solid archives and when its data\n"
    "  reaches into the next volume). Entries keep their attributes and DOS time, and on Unix\n"
    "  their mode (permission bits); symbolic links are stored as links; FIFOs, devices and\n"
    "  sockets are left out with a warning.\n"
    "    -m0 .. -m9            0 stores, 1 fastest .. 9 smallest (default -m5; 6 follows\n"
    "                          hash chains, 7 to 9 parse optimally and are several times\n"
    "                          slower); files of any size are packed in bounded memory\n"
    "    --method=auto|lz|6|7  auto (default): methods 1-4 by level, or 6 for a file that\n"
    "                          looks like text and whose first 256 KiB the text model packs\n"
    "                          smaller (not files given a filter); lz: methods 1-4 only;\n"
    "                          6: every file with the text model (prediction by partial\n"
    "                          matching: text packs far smaller, unpacking is slower); 7:\n"
    "                          range-coded LZ, every decision under adaptive models, smaller\n"
    "                          and slower to pack and unpack (the level sets its parse\n"
    "                          effort, no multimedia blocks; filters as for the other methods)\n"
    "    --order=N             method 6: context length 2..16 (default by level: 4 for -m1\n"
    "                          and -m2, 5 for -m3 and -m4, 6 for -m5 and -m6, then 8, 10, 16)\n"
    "    --model-memory=M      method 6: model memory of M MiB, 1..1023 (default by level:\n"
    "                          8 MiB at -m1 to 256 MiB at -m9, 32 at -m5; less for smaller\n"
    "                          files; unpacking needs as much); a full model restarts\n"
    "    --x86=auto|on|off     x86 CALL filter; auto: for x86 PE and ELF files (default)\n"
    "    --filters=auto        also, from the file headers, the delta filter or multimedia\n"
    "                          blocks for PCM waves (whichever packs a sample smaller) and\n"
    "                          the RGB filter for 24-bit bitmaps\n"
    "    --delta=K[,C[,S]]     delta filter for every file: kind K (0: 8-bit samples in C\n"
    "                          channels, 1: 16-bit samples, 2: 8-bit, nine predictors) from\n"
    "                          byte offset S\n"
    "    --rgb=W[,S[,P,M[,A]]] RGB filter for every file: rows of W 3-byte pixels from byte\n"
    "                          offset S; selection period P, growing to M while the same\n"
    "                          rule wins when A is 1 (default 1024,8192,1)\n"
    "    --samples=auto|on|off lossless sample coding (method 5) for PCM waves of 8 or 16-bit\n"
    "                          samples in 1 to 32 channels; auto: with --filters=auto, where\n"
    "                          it packs the first MiB of samples smaller than the LZ methods\n"
    "                          with the delta filter or multimedia blocks (default); on: for\n"
    "                          every such wave\n"
    "    --media=B,C,M[,P]     multimedia blocks where they are smaller: B = 8 or 16-bit\n"
    "                          samples, C channels (1..4), M byte models (1..4), initial\n"
    "                          predictor P\n"
    "    -C, --directory DIR   base folder of the paths (default: the current folder)\n"
    "    --solid               solid archive: each file continues the previous one\n"
    "    --dictionary N        dictionary exponent 0..15: window of 2^(N+15) bytes\n"
    "                          (default: the file's size rounded up to a power of two,\n"
    "                          at most 8 (8 MiB); solid archives 8). Matches reach at most\n"
    "                          8 MiB back with 8, 1 MiB with 9 and above. Method 7: at\n"
    "                          most 10 (32 MiB) and solid archives 10; its matches reach\n"
    "                          the whole window up to 32 MiB\n"
    "    --format 20|11        format of the compressed entries (default 20); 11 writes the\n"
    "                          older format for old extractors: methods 1-4 only, windows up\n"
    "                          to 4 MiB (--dictionary 0..7, default by size up to 7), the\n"
    "                          x86 filter, delta kinds 0 and 1 and multimedia blocks; it\n"
    "                          refuses --method=6 or 7, --rgb, --delta=2 and --samples=on,\n"
    "                          and packs with a greedy parse (entries are read whole)\n"
    "    --times               store creation, last-access and last-write times too\n"
    "    --comment TEXT        archive comment\n"
    "    --comment-file FILE   archive comment from a file (text in the terminal's charset)\n"
    "    --entry-comment NAME=TEXT\n"
    "                          comment of the entry stored as NAME (repeatable)\n"
    "    --comment-encoding E  how comments are stored: ansi (default), oem or utf16\n"
    "    --volume-size SIZE    split into volumes of at most SIZE bytes (suffix k, m or g);\n"
    "                          volumes after the first are named ARCHIVE's name with the\n"
    "                          extensions .001, .002, ...\n"
    "    --sfx SFX-OPTIONS --  make a self-extracting file: the module and a data block\n"
    "                          built from the options of vlr sfx given up to a lone --\n"
    "                          (--lang is needed) go in front of the archive\n"
    "    -q, --quiet           no line per entry, no progress line\n"
    "    -f, --force           replace ARCHIVE when it exists (otherwise refused)\n"
    "    --dereference         store what links to files point to, not the links (other\n"
    "                          links are then left out); by default every symbolic link\n"
    "                          is stored as a link with its target text\n"
    "    --owner               also store the owner's numeric user and group ids\n"
    "  A file with several hard links is stored once; its other names link to it.\n"
    "    -v, --verbose         messages carry the internal result code\n"
    "    --encrypt aes128|aes256  encrypt the entries' data\n"
    "    --encrypt-headers     encrypt every block after the main block (hides the names)\n"
    "    --password-file FILE  the password for both, from the first line of FILE (at most\n"
    "                          249 characters); otherwise it is asked twice on the\n"
    "                          terminal, without echo. Never given on the command line.\n"
    "    --sign KEY            sign with the signer's private key KEY (see vlr key): the\n"
    "                          signature covers every byte before it, module included\n"
    "    --cert CERT           the signer's certificate (default: KEY with extension .cert)\n"
    "    --hash sha512|sha256|md5  digest of the signature (default sha512)\n";

namespace {

// Whether a file goes in as method 5: a PCM wave the method can hold, with --samples=on, or
// with --filters=auto where its first MiB of samples packs smaller that way than with the
// LZ plan. The file is read from its start and left there; false when reading failed.
bool ChooseSamples(const pack::PackSettings& settings, const pack::Lz20EntryEncoder& packer,
                   pack::SampleEntryEncoder20& samples, FileHandle file, const u8* head,
                   std::size_t length, u64 size, bool& use) {
  use = false;
  const bool ask = settings.samples == pack::SampleMode::On ||
                   (settings.samples == pack::SampleMode::Auto && settings.sniffMedia);
  if (!ask || !samples.Prepare(head, length, size)) return true;
  if (settings.samples == pack::SampleMode::On) {
    use = true;
    return true;
  }
  const pack::SampleLayout& layout = samples.Layout();
  std::vector<u8> trial(static_cast<std::size_t>(
      std::min<u64>(size, u64{layout.leading} + pack::kSampleTrialBytes)));
  std::size_t got = 0;
  while (got < trial.size()) {
    const i64 n = ReadBytes(file, trial.data() + got, trial.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (SeekFile(file, 0, SeekOrigin::Begin) != 0) return false;
  use = pack::SamplesPackSmaller(trial.data(), trial.size(), layout, packer.Planned());
  return true;
}

// The pack settings' options are handed on joined ("-m5", "--x86=auto"): that is the
// form their parser reads.
const OptionSpec kAddOptions[] = {
    {"verbose", 'v', OptionArg::None},
    {"directory", 'C', OptionArg::Separate},   {"solid", 0, OptionArg::None},
    {"dictionary", 0, OptionArg::Separate},    {"times", 0, OptionArg::None},
    {"comment", 0, OptionArg::Separate},       {"comment-file", 0, OptionArg::Separate},
    {"entry-comment", 0, OptionArg::Separate}, {"comment-encoding", 0, OptionArg::Separate},
    {"volume-size", 0, OptionArg::Separate},   {"quiet", 'q', OptionArg::None},
    {"force", 'f', OptionArg::None},           {"dereference", 0, OptionArg::None},
    {"owner", 0, OptionArg::None},           {nullptr, 'm', OptionArg::Joined},
    {"x86", 0, OptionArg::Joined},             {"filters", 0, OptionArg::Joined},
    {"delta", 0, OptionArg::Joined},           {"rgb", 0, OptionArg::Joined},
    {"media", 0, OptionArg::Joined},           {"encrypt", 0, OptionArg::Separate},
    {"samples", 0, OptionArg::Joined},         {"method", 0, OptionArg::Joined},
    {"order", 0, OptionArg::Joined},           {"model-memory", 0, OptionArg::Joined},
    {"encrypt-headers", 0, OptionArg::None},   {"password-file", 0, OptionArg::Separate},
    {"sign", 0, OptionArg::Separate},          {"cert", 0, OptionArg::Separate},
    {"hash", 0, OptionArg::Separate},          {"format", 0, OptionArg::Separate},
};
const OptionGroup kSfxGroup{"--sfx"};

// How vlr a treats what it meets on its walk.
struct WalkRules {
  bool dereference = false;  // store what a link to a file points to, not the link
};

struct Options {
  const char* base = ".";
  bool solid = false;
  u32 dictionary = 7;
  bool dictionaryGiven = false;
  pack::PackSettings pack;  // level, filters, multimedia blocks
  pack::TextSettings text;  // method 6: when, order, model memory
  bool times = false;
  bool quiet = false;
  bool force = false;  // replace an existing archive
  WalkRules walk;
  bool ownerIds = false;  // store the owner's numeric ids
  std::string comment;
  bool hasComment = false;
  const char* commentFile = nullptr;
  std::vector<std::pair<std::string, std::string>> entryComments;  // stored name, local text
  pack::TextEncoding encoding = pack::TextEncoding::Ansi;
  u64 volumeSize = 0;
  bool sfx = false;
  std::vector<char*> sfxOptions;
  WriteCryptoOptions crypto;  // encryption and signing
};

// An entry found on disk, in the order it is added.
struct Item {
  std::string name;      // stored name
  std::string path;      // internal full path
  FindRecord record;
  bool hasUnix = false;  // unix holds the entry's mode (and a link's target)
  plat::UnixEntry unix{};
  bool link = false;     // stored as a symbolic link
  std::string hardLinkOf;  // stored as a second name of this earlier entry
};

// The second and later names of a file with several hard links become link entries that
// name the first one, so the data is stored once.
void FindHardLinks(std::vector<Item>& items) {
  std::map<std::pair<u64, u64>, std::string> first;
  for (Item& item : items) {
    if (!item.hasUnix || item.link || item.unix.links < 2 ||
        (item.unix.mode & plat::kModeTypeMask) != plat::kModeFile)
      continue;
    const auto [at, fresh] = first.try_emplace({item.unix.device, item.unix.inode}, item.name);
    if (!fresh) item.hardLinkOf = at->second;
  }
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "vlr a: %s\n", message.c_str());
  return 2;
}

// UTF-8 to UTF-16LE; false on a malformed sequence.
bool Utf16Bytes(const std::string& text, std::vector<u8>* out) {
  for (std::size_t i = 0; i < text.size();) {
    const u8 c = static_cast<u8>(text[i]);
    u32 cp = 0;
    int more = 0;
    if (c < 0x80) cp = c;
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; more = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; more = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; more = 3; }
    else return false;
    for (int k = 1; k <= more; ++k) {
      if (i + k >= text.size() || (static_cast<u8>(text[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (static_cast<u8>(text[i + k]) & 0x3F);
    }
    i += 1 + more;
    auto put = [&](u32 unit) {
      out->push_back(static_cast<u8>(unit));
      out->push_back(static_cast<u8>(unit >> 8));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

// ANSI to OEM through the inverse of the platform's OEM-to-ANSI conversion (single-byte
// OEM pages; where both pages are the same the text stays). False when a character has no
// OEM equivalent.
bool OemBytes(const std::string& ansi, std::vector<u8>* out) {
  u8 table[256];
  bool mapped[256] = {};
  for (int b = 0; b < 128; ++b) {
    table[b] = static_cast<u8>(b);
    mapped[b] = true;
  }
  const bool same = plat::OemCodePage() == plat::AnsiCodePage();
  for (int b = 128; b < 256; ++b) {
    if (same) {
      table[b] = static_cast<u8>(b);
      mapped[b] = true;
      continue;
    }
    char c = static_cast<char>(b);
    plat::OemToAnsi(&c, 1);
    const u8 a = static_cast<u8>(c);
    if (a >= 128 && !mapped[a]) {
      table[a] = static_cast<u8>(b);
      mapped[a] = true;
    }
  }
  for (char ch : ansi) {
    const u8 a = static_cast<u8>(ch);
    if (!mapped[a]) return false;
    out->push_back(table[a]);
  }
  return true;
}

bool MakeComment(const std::string& local, pack::TextEncoding encoding, pack::CommentText* out,
                 const char* what) {
  out->present = true;
  out->encoding = encoding;
  out->bytes.clear();
  bool ok = true;
  if (encoding == pack::TextEncoding::Utf16) {
    ok = Utf16Bytes(local, &out->bytes);
  } else {
    const std::string ansi = Ansi(local.c_str());
    if (encoding == pack::TextEncoding::Oem) ok = OemBytes(ansi, &out->bytes);
    else out->bytes.assign(ansi.begin(), ansi.end());
  }
  if (!ok) std::fprintf(stderr, "vlr a: the %s cannot be stored in that encoding\n", what);
  else if (out->bytes.size() > pack::ArchiveWriter::kMaxCommentBytes)
    std::fprintf(stderr, "vlr a: the %s is longer than %u bytes\n", what,
                 pack::ArchiveWriter::kMaxCommentBytes);
  return ok && out->bytes.size() <= pack::ArchiveWriter::kMaxCommentBytes;
}

// The stored form of a command-line path relative to the base: backslashes, no "." parts;
// empty for the base itself. False for absolute paths and paths with "..".
bool StoredName(const char* native, std::string* name) {
  char internal[kPathSize];
  if (!plat::FromNativePath(native, internal, sizeof internal)) return false;
  if (internal[0] == '\\' || (internal[0] != '\0' && internal[1] == ':')) return false;
  std::string out;
  std::string part;
  const std::string text = std::string(internal) + "\\";
  for (char c : text) {
    if (c != '\\') {
      part.push_back(c);
      continue;
    }
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('\\');
      out += part;
    }
    part.clear();
  }
  *name = out;
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (!folder.empty() && folder.back() != '\\') return folder + "\\" + name;
  return folder + name;
}

// True for the archive's own first volume and for names of its later volumes.
bool IsOwnVolume(const std::string& path, const std::string& archive) {
  return CompareNoCase(path.c_str(), archive.c_str()) == 0 ||
         format::IsVolumeName(path.c_str(), archive.c_str());
}

// Adds the entry at path (and, for a folder, everything below it) to the list.
// Symbolic links are stored as links (their target text in the Unix sub-block), whether
// they point to a file, to a folder or nowhere; with --dereference a link to a file is
// stored as that file, and other links are left out. FIFOs, devices and sockets hold
// nothing to archive and are left out with a warning.
bool Collect(const std::string& name, const std::string& path, const std::string& archive,
             const WalkRules& rules, std::vector<Item>* items) {
  FindRecord record{};
  if (!FindEntry(path.c_str(), &record)) {
    std::fprintf(stderr, "vlr a: %s does not exist\n", Shown(path).c_str());
    return false;
  }
  Item item{name, path, record};
  item.hasUnix = plat::ReadUnixEntry(path.c_str(), &item.unix);
  const bool isLink = (record.attributes & plat::kAttrReparsePoint) != 0;
  if (isLink && !rules.dereference) {
    if (!item.hasUnix || (item.unix.mode & plat::kModeTypeMask) != plat::kModeLink) {
      std::fprintf(stderr, "vlr a: leaving out the link %s (its target cannot be read or is "
                   "longer than %u bytes)\n", Shown(path).c_str(),
                   static_cast<unsigned>(kPathSize - 1));
      return true;
    }
    if (IsOwnVolume(path, archive)) return true;
    item.link = true;
    items->push_back(item);
    return true;
  }
  if (isLink && (record.attributes & (kAttrFolder | plat::kAttrDevice))) {
    std::fprintf(stderr, "vlr a: leaving out the link %s (not to a file)\n",
                 Shown(path).c_str());
    return true;
  }
  if (record.attributes & plat::kAttrDevice) {
    std::fprintf(stderr, "vlr a: leaving out %s (not a file or folder)\n",
                 Shown(path).c_str());
    return true;
  }
  // Dereferenced: the mode of what the link points to; a link that points nowhere has
  // nothing to store.
  if (isLink) {
    item.hasUnix = plat::ReadUnixEntry(path.c_str(), &item.unix, true);
    if (!item.hasUnix) {
      std::fprintf(stderr, "vlr a: leaving out the link %s (it points nowhere)\n",
                   Shown(path).c_str());
      return true;
    }
  }
  if (!(record.attributes & kAttrFolder)) {
    if (IsOwnVolume(path, archive)) return true;
    items->push_back(item);
    return true;
  }
  if (!name.empty()) items->push_back(item);
  const plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder == plat::kInvalidHandle) {
    std::fprintf(stderr, "vlr a: cannot read the folder %s\n", Shown(path).c_str());
    return false;
  }
  std::vector<std::string> children;
  FindRecord child{};
  while (plat::NextEntry(folder, &child)) children.emplace_back(child.name);
  plat::CloseFolder(folder);
  std::sort(children.begin(), children.end());
  for (const auto& c : children)
    if (!Collect(Join(name, c), Join(path, c), archive, rules, items)) return false;
  return true;
}

u32 DosTimeOf(FileTime utc) {
  u16 date = 0, time = 0;
  if (!plat::FileTimeToDos(plat::UtcToLocal(utc), &date, &time)) return (1u << 5 | 1u) << 16;
  return (static_cast<u32>(date) << 16) | time;
}

// The progress line of vlr a on standard error (a terminal, without -q): the bytes of the
// files read so far against the bytes of all files to add.
struct PackProgress {
  bool shown = false;  // drawn at all
  bool drawn = false;  // a line is on the screen
  u64 total = 0, done = 0;
  std::string current;
  ProgressLine line;
  void Draw() {
    if (shown && line.Draw(done, total, current)) drawn = true;
  }
  void Clear() {
    if (drawn) std::fputs("\r\033[K", stderr);
    drawn = false;
  }
};

// Reads the entry's bytes until a stop signal comes; then reports a failed read, so that
// the encoder gives up and the unfinished archive is removed. What it reads moves the
// progress line on.
class StoppableSource final : public pack::ByteSource {
 public:
  StoppableSource(pack::ByteSource& inner, PackProgress& progress)
      : inner_(inner), progress_(progress) {}
  i64 Read(u8* buffer, std::size_t count) override {
    if (plat::StopRequested()) return -1;
    const i64 got = inner_.Read(buffer, count);
    if (got > 0 && !rewound_) {
      progress_.done += static_cast<u64>(got);
      progress_.Draw();
    }
    return got;
  }
  bool Rewind() override {
    rewound_ = true;  // the second reading of an entry is not counted again
    return !plat::StopRequested() && inner_.Rewind();
  }

 private:
  pack::ByteSource& inner_;
  PackProgress& progress_;
  bool rewound_ = false;
};

// A message after a progress line starts on a clean line.
void ClearLine() {
  if (plat::IsTerminal(plat::Stream::Error)) std::fputs("\r\033[K", stderr);
}

int Stopped(pack::ArchiveWriter& writer) {
  writer.Abort();
  ClearLine();
  std::fputs("vlr a: stopped; nothing was written\n", stderr);
  return ExitCode(kResultUserAbort);
}

int Failed(pack::ArchiveWriter& writer) {
  if (plat::StopRequested()) return Stopped(writer);
  ClearLine();
  std::fprintf(stderr, "vlr a: %s\n", Local(writer.Error()).c_str());
  const ResultCode code = writer.ErrorCode();
  writer.Abort();
  return ExitCode(code == kResultWriteFailed ? kResultWriteFailed : kResultFileAccess);
}

}  // namespace

// Method 6 for a file: always with --method=6; by default for files that look like text and
// whose first bytes the text model packs smaller than the LZ methods (files for which a
// filter was chosen stay with the LZ methods). Leaves the file at its start.
bool UseTextModel(const Options& o, const pack::Lz20EntryEncoder& packer, FileHandle file,
                  u64 size, std::vector<u8>& sample) {
  if (o.text.method == pack::TextMethod::Always) return true;
  if (o.text.method == pack::TextMethod::Never || o.pack.method != 0 ||
      packer.FilterName()[0] != '\0')
    return false;
  sample.resize(static_cast<std::size_t>(std::min<u64>(size, pack::kTextSampleBytes)));
  const i64 got = ReadBytes(file, sample.data(), sample.size());
  if (SeekFile(file, 0, SeekOrigin::Begin) != 0 || got <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(got);
  return pack::LooksLikeText(sample.data(), n) &&
         pack::TextWins(sample.data(), n, o.pack.level, o.text);
}

int RunAdd(int argc, char** argv) {
  CanonicalArgs canon;
  if (const int code = PrepareArguments("a", kAddHelp, argc, argv, kAddOptions, &kSfxGroup, canon);
      code >= 0)
    return code;
  std::vector<char*> canonArgv = canon.Argv();
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  Options o;
  const char* archive = nullptr;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (IsOperandMark(a)) {
      for (++i; i < argc; ++i) {
        if (archive == nullptr) archive = argv[i];
        else paths.push_back(argv[i]);
      }
      break;
    }
    if (std::strcmp(a, "-C") == 0 || std::strcmp(a, "--directory") == 0) {
      if ((o.base = value()) == nullptr) return Usage("-C needs a folder");
    } else if (std::strcmp(a, "--solid") == 0) {
      o.solid = true;
    } else if (std::strcmp(a, "--dictionary") == 0) {
      if ((v = value()) == nullptr || !ParseNumber(v, &o.dictionary) || o.dictionary > 15)
        return Usage("--dictionary takes a number from 0 to 15");
      o.dictionaryGiven = true;
    } else if (std::strcmp(a, "--format") == 0) {
      if ((v = value()) == nullptr || !ParseNumber(v, &o.pack.format) ||
          (o.pack.format != 11 && o.pack.format != 20))
        return Usage("--format takes 20 or 11");
    } else if (std::strcmp(a, "--times") == 0) {
      o.times = true;
    } else if (std::strcmp(a, "--comment") == 0) {
      if ((v = value()) == nullptr) return Usage("--comment needs a text");
      o.comment = v;
      o.hasComment = true;
    } else if (std::strcmp(a, "--comment-file") == 0) {
      if ((o.commentFile = value()) == nullptr) return Usage("--comment-file needs a file");
    } else if (std::strcmp(a, "--entry-comment") == 0) {
      const char* eq = (v = value()) != nullptr ? std::strchr(v, '=') : nullptr;
      if (eq == nullptr || eq == v) return Usage("--entry-comment takes NAME=TEXT");
      std::string name;
      if (!StoredName(std::string(v, eq).c_str(), &name) || name.empty())
        return Usage(std::string("--entry-comment: not a stored name: ") + std::string(v, eq));
      o.entryComments.emplace_back(name, eq + 1);
    } else if (std::strcmp(a, "--comment-encoding") == 0) {
      v = value();
      if (v != nullptr && std::strcmp(v, "ansi") == 0) o.encoding = pack::TextEncoding::Ansi;
      else if (v != nullptr && std::strcmp(v, "oem") == 0) o.encoding = pack::TextEncoding::Oem;
      else if (v != nullptr && std::strcmp(v, "utf16") == 0) o.encoding = pack::TextEncoding::Utf16;
      else return Usage("--comment-encoding takes ansi, oem or utf16");
    } else if (std::strcmp(a, "--volume-size") == 0) {
      if ((v = value()) == nullptr || !ParseSize(v, &o.volumeSize) || o.volumeSize == 0)
        return Usage("--volume-size takes a size such as 1440k or 100m");
    } else if (std::strcmp(a, "--sfx") == 0) {
      o.sfx = true;
      while (++i < argc && std::strcmp(argv[i], "--") != 0) o.sfxOptions.push_back(argv[i]);
      if (i >= argc) return Usage("--sfx options end with a lone --");
    } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      o.quiet = true;
    } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
      SetVerbose(true);
    } else if (std::strcmp(a, "--dereference") == 0) {
      o.walk.dereference = true;
    } else if (std::strcmp(a, "--owner") == 0) {
      o.ownerIds = true;
    } else if (std::strcmp(a, "-f") == 0 || std::strcmp(a, "--force") == 0) {
      o.force = true;
    } else if (std::string textError; pack::ParseTextOption(a, o.text, textError)) {
      if (!textError.empty()) return Usage(textError);
    } else if (std::string error; pack::ParsePackOption(a, o.pack, error)) {
      if (!error.empty()) return Usage(error);
    } else if (const int used = ParseWriteCryptoOption(argc, argv, i, o.crypto); used != 0) {
      if (used < 0) return Usage(std::string(a) + ": missing or unknown value (vlr --help)");
      i += used - 1;
    } else if (a[0] == '-' && a[1] != '\0') {
      return Usage(std::string("unknown option ") + a);
    } else if (archive == nullptr) {
      archive = a;
    } else {
      paths.push_back(a);
    }
  }
  if (archive == nullptr) return Usage("no archive given (vlr --help)");
  if (o.dictionaryGiven) o.pack.dictExponent = static_cast<int>(o.dictionary);
  if (o.pack.format == 11) {
    // The older format holds methods 1-4 with windows up to 4 MiB, the x86 filter, delta
    // kinds 0 and 1 and multimedia blocks; nothing else.
    if (o.pack.method != 0) return Usage("--format 11 has methods 1-4 only (no --method=6 or 7)");
    if (o.text.method == pack::TextMethod::Always) return Usage("--format 11 has no text model (method 6)");
    if (o.pack.samples == pack::SampleMode::On) return Usage("--format 11 cannot be given --samples=on");
    if (o.pack.filters & codec::FILTER_RGB) return Usage("--format 11 has no RGB filter");
    if ((o.pack.filters & codec::FILTER_DELTA) && o.pack.delta.kind > 1)
      return Usage("--format 11 has delta kinds 0 and 1 only");
    if (o.dictionaryGiven && o.dictionary > pack::kLz11MaxDictExponent)
      return Usage("--format 11 has windows up to 4 MiB (--dictionary 0..7)");
    o.text.method = pack::TextMethod::Never;
    o.pack.samples = pack::SampleMode::Off;
  }
  if (paths.empty()) return Usage("nothing to add");
  if (std::strcmp(archive, "-") == 0)
    return Usage("an archive cannot go to standard output (its blocks are written back "
                 "when they are complete): give a file name");

  char archivePath[kPathSize], basePath[kPathSize];
  if (!InternalPath("a", archive, archivePath, sizeof archivePath) ||
      !InternalPath("a", o.base, basePath, sizeof basePath))
    return ExitCode(kResultFileAccess);

  // An existing archive is replaced only when asked for.
  if (FindRecord existing{}; !o.force && FindEntry(archivePath, &existing)) {
    std::fprintf(stderr, "vlr a: %s already exists (-f, --force replaces it)\n", archive);
    return 2;
  }

  // Everything to add, in order, before anything is written.
  std::vector<Item> items;
  for (const char* p : paths) {
    std::string name;
    if (!StoredName(p, &name)) return Usage(std::string("not a path below the base folder: ") + p);
    if (!Collect(name, Join(basePath, name), archivePath, o.walk, &items))
      return ExitCode(kResultFileAccess);
  }

  pack::ArchiveSettings settings;
  settings.solid = o.solid;
  settings.volumeSize = o.volumeSize;
  if (o.commentFile != nullptr) {
    char commentPath[kPathSize];
    std::vector<u8> bytes;
    if (!InternalPath("a", StandardInputPath(o.commentFile), commentPath, sizeof commentPath) ||
        !pack::ReadFileBytes(commentPath, &bytes)) {
      std::fprintf(stderr, "vlr a: cannot read %s\n", o.commentFile);
      return ExitCode(kResultFileAccess);
    }
    o.comment.assign(bytes.begin(), bytes.end());
    o.hasComment = true;
  }
  if (o.hasComment && !MakeComment(o.comment, o.encoding, &settings.comment, "archive comment"))
    return 2;

  std::vector<pack::CommentText> entryComments(items.size());
  for (const auto& [name, text] : o.entryComments) {
    bool found = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (name != items[k].name) continue;
      if (!MakeComment(text, o.encoding, &entryComments[k], "entry comment")) return 2;
      found = true;
    }
    if (!found) return Usage("--entry-comment names no entry: " + name);
  }

  // The password and the signer before anything is written.
  WriteCrypto crypto;
  if (!crypto.Prepare(o.crypto)) return 2;
  settings.headerCipher = crypto.HeaderCipher();
  settings.signedArchive = crypto.Signing();
  // Each volume's signature covers that volume alone: every volume is signed.
  settings.sealer = crypto.VolumeSigner();

  if (o.sfx) {
    // The module and its data block, written by vlr sfx beside the archive under a
    // temporary name, become the archive's prefix; the archive's own name is written only
    // when the whole archive is finished.
    char prefixName[64];
    FormatText(prefixName, sizeof prefixName, ".~vlr%08x.prefix", plat::RandomNumber());
    std::string prefixNative = std::string(archive) + prefixName;
    std::vector<char*> sfxArgs{const_cast<char*>("sfx")};
    sfxArgs.insert(sfxArgs.end(), o.sfxOptions.begin(), o.sfxOptions.end());
    sfxArgs.push_back(const_cast<char*>("--"));
    sfxArgs.push_back(prefixNative.data());
    sfxArgs.push_back(nullptr);
    char prefixPath[kPathSize];
    if (!InternalPath("a", prefixNative.c_str(), prefixPath, sizeof prefixPath)) return 2;
    const int made = RunSfx(static_cast<int>(sfxArgs.size()) - 1, sfxArgs.data());
    const bool read = made == 0 && pack::ReadFileBytes(prefixPath, &settings.prefix);
    RemoveFile(prefixPath);
    if (made != 0) return 2;
    if (!read) {
      std::fprintf(stderr, "vlr a: cannot read back the module and data block\n");
      return ExitCode(kResultFileAccess);
    }
  }

  FindHardLinks(items);
  PackProgress progress;
  progress.shown = !o.quiet && plat::IsTerminal(plat::Stream::Error);
  for (const Item& item : items)
    if (!item.link && item.hardLinkOf.empty() && !(item.record.attributes & kAttrFolder))
      progress.total += (static_cast<u64>(item.record.sizeHigh) << 32) | item.record.sizeLow;
  progress.line.Start();

  pack::ArchiveWriter writer;
  if (!writer.Create(archivePath, settings)) return Failed(writer);
  pack::StoredEncoder stored;
  pack::Lz20EntryEncoder packer(o.pack);
  pack::TextEntryEncoder textPacker(o.pack.level, o.text.order, o.text.memoryMiB, o.solid);
  std::vector<u8> sample;
  pack::SampleEntryEncoder20 samples;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (plat::StopRequested()) return Stopped(writer);
    const Item& item = items[k];
    pack::EntryInfo e;
    e.name = item.name;
    e.attributes = item.record.attributes & ~plat::kAttrReparsePoint;
    e.dosTime = DosTimeOf(item.record.writeTime);
    e.hasTimes = o.times;
    e.creationTime = item.record.creationTime;
    e.accessTime = item.record.accessTime;
    e.writeTime = item.record.writeTime;
    e.dictionaryExponent = o.dictionary;
    e.comment = entryComments[k];
    e.hasUnix = item.hasUnix;
    e.unixMode = item.unix.mode;
    e.ownerIds = item.hasUnix && o.ownerIds;
    e.uid = item.unix.uid;
    e.gid = item.unix.gid;
    progress.current = EntryShown(item.name.c_str());
    if (!o.quiet) {
      progress.Clear();
      std::printf("adding %s\n", progress.current.c_str());
      std::fflush(stdout);
    }
    if (item.link || !item.hardLinkOf.empty()) {
      // A link is a file entry without data; its target is in the Unix sub-block.
      e.attributes &= ~(kAttrFolder | plat::kAttrReparsePoint | plat::kAttrDevice);
      e.hardLink = !item.link;
      e.linkTarget = item.link ? std::string(item.unix.link) : item.hardLinkOf;
      e.size = 0;
      pack::MemorySource none(nullptr, 0);
      if (!writer.AddFile(e, none, stored)) return Failed(writer);
      continue;
    }
    if (item.record.attributes & kAttrFolder) {
      if (!writer.AddFolder(e)) return Failed(writer);
      continue;
    }
    e.attributes &= ~kAttrFolder;
    e.cipher = crypto.EntryCipher();
    e.size = (static_cast<u64>(item.record.sizeHigh) << 32) | item.record.sizeLow;
    const FileHandle file = OpenFile(item.path.c_str(), "r");
    if (file == kNoFile) {
      std::fprintf(stderr, "vlr a: cannot open %s\n", Shown(item.path).c_str());
      writer.Abort();
      return ExitCode(kResultFileAccess);
    }
    pack::EntryEncoder* encoder = &stored;
    if (o.pack.level > 0 && e.size > 0) {
      // The first bytes choose the filters; the dictionary goes into the file block.
      u8 head[4096];
      const i64 got = ReadBytes(file, head, sizeof head);
      if (got < 0 || SeekFile(file, 0, SeekOrigin::Begin) != 0) {
        std::fprintf(stderr, "vlr a: cannot read %s\n", Shown(item.path).c_str());
        CloseFile(file);
        writer.Abort();
        return ExitCode(kResultFileAccess);
      }
      e.dictionaryExponent =
          packer.Prepare(head, static_cast<std::size_t>(got), e.size, o.solid);
      // Large executables are read once more beforehand: the x86 filter must know before
      // packing that every CALL target has a stored form.
      if (e.size > pack::kLz20X86CheckFrom && !std::strcmp(packer.FilterName(), "x86")) {
        pack::FileSource scan(file);
        if (!packer.X86Fits(scan, e.size) || SeekFile(file, 0, SeekOrigin::Begin) != 0) {
          std::fprintf(stderr, "vlr a: cannot read %s\n", Shown(item.path).c_str());
          CloseFile(file);
          writer.Abort();
          return ExitCode(kResultFileAccess);
        }
      }
      encoder = &packer;
      bool useSamples = false;
      if (!ChooseSamples(o.pack, packer, samples, file, head, static_cast<std::size_t>(got), e.size,
                         useSamples)) {
        std::fprintf(stderr, "vlr a: cannot read %s\n", Shown(item.path).c_str());
        CloseFile(file);
        writer.Abort();
        return ExitCode(kResultFileAccess);
      }
      if (useSamples) {
        encoder = &samples;
      } else if (UseTextModel(o, packer, file, e.size, sample)) {
        encoder = &textPacker;
        e.dictionaryExponent = 0;  // the text model has no window
      } else if (SeekFile(file, 0, SeekOrigin::Begin) != 0) {
        std::fprintf(stderr, "vlr a: cannot read %s\n", Local(item.path.c_str()).c_str());
        CloseFile(file);
        writer.Abort();
        return ExitCode(kResultFileAccess);
      }
    }
    pack::FileSource file_source(file);
    StoppableSource source(file_source, progress);
    const bool added = writer.AddFile(e, source, *encoder);
    CloseFile(file);
    if (!added) return Failed(writer);
  }
  if (crypto.Signing() && !crypto.Sign(writer)) {
    writer.Abort();
    return 2;
  }
  progress.Clear();
  if (!writer.Finish()) return Failed(writer);
  // A self-extracting file is a program; its first volume is written anew, so it is made
  // runnable again.
  if (o.sfx && !plat::MarkExecutable(archivePath)) {
    std::fprintf(stderr, "vlr a: cannot make %s runnable\n", archive);
    return ExitCode(kResultFileAccess);
  }
  if (!o.quiet && writer.VolumeCount() > 1) std::printf("%u volumes\n", writer.VolumeCount());
  return 0;
}

}  // namespace vlr::tool
