// vlr l: lists the entries of an archive and what the archive information says about it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "platform/platform.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/options.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

// Lists an archive's entries as a table or as one JSON object. RunList reads the arguments, opens
// the archive, lets the reader fill a list of entries and an ArchiveInfo, and passes both to
// PrintTable or PrintJson. The two printers share the helpers for attributes, times and methods,
// so both forms word these alike. Printing waits until the whole listing has been read without
// error, and comes before the lists are freed and the reader is closed, because the printers work
// on the reader's own data.
extern const char kListHelp[] =
    "  vlr l [options] ARCHIVE [PATTERN...]\n"
    "  Lists the entries of ARCHIVE (an archive, a self-extracting file or the first volume\n"
    "  of a split archive) that match a PATTERN (default: all), with their comments, and\n"
    "  then the archive's facts: comment, counts and sizes, format version, dictionary,\n"
    "  solid, volumes, encrypted headers, recovery record and signature. Entries marked *\n"
    "  are encrypted. Exit codes as for vlr x.\n"
    "  Columns: Attr are the stored attributes (D folder, R read-only, H hidden, S system,\n"
    "  A archive); Size and Packed in bytes; Ratio packed of size; Date and Time the\n"
    "  stored modification time (local); Method how the data is packed: stored, LZ\n"
    "  fastest (-m1, -m2), LZ fast (-m3 to -m5), LZ good (-m6, -m7), LZ best (-m8, -m9),\n"
    "  samples, text, LZ ranged (v11 marks the older format); CRC the checksum.\n"
    "    --json                one JSON object: the archive's facts and an entry list\n"
    "                          (name with slashes, type, attributes, size, packed, method,\n"
    "                          crc, encryption, modified, times and comment where present)\n"
    "    -v, --verbose         messages carry the internal result code\n"
    "    --exclude PATTERN     leave out entries that match (repeatable)\n"
    "    --password-file FILE  the password of encrypted entries and headers, from the\n"
    "                          first line of FILE (otherwise asked on the terminal, without\n"
    "                          echo; passwords are never given on the command line)\n";

namespace {

// RunList handles --json itself and leaves the other options to ParseReadArgument. A new option
// needs an entry here as well as code that takes it.
const OptionSpec kListOptions[] = {
    {"verbose", 'v', OptionArg::None},
    {"exclude", 0, OptionArg::Separate},
    {"password-file", 0, OptionArg::Separate},
    {"json", 0, OptionArg::None},
};

// Each attribute has a fixed place, with a dash where it is not set: a hidden folder gives
// "D-H--".
std::string Attributes(u32 a) {
  std::string s = "-----";
  if (a & kAttrFolder) s[0] = 'D';
  if (a & kAttrReadOnly) s[1] = 'R';
  if (a & kAttrHidden) s[2] = 'H';
  if (a & kAttrSystem) s[3] = 'S';
  if (a & kAttrArchive) s[4] = 'A';
  return s;
}

// Unpacks a DOS time, with the date in the high half and the time in the low half. Years count
// from 1980 and seconds are stored halved: a low half of 0x63C5 gives 12:30:10 (hour 12, minute
// 30, 5 times 2). The fields are not checked, so 0 comes out as "1980-00-00 00:00:00".
std::string DosTimeText(u32 t) {
  const u32 date = t >> 16;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
  return text;
}

// Splits the text at line feeds, drops one carriage return before each, and puts the indent in
// front of every line. An empty text still prints one line with just the indent, and a text that
// ends in a line feed prints an empty line last.
void PrintComment(const char* indent, const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("%s%s\n", indent, Printable(line).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The method in words: the LZ methods by how hard they pack (the levels -m1 to -m9 map
// onto methods 1 to 4), then the special ones.
std::string MethodText(const engine::EntryRecord& e) {
  static const char* const kNames[] = {"stored",  "LZ fastest", "LZ fast", "LZ good",
                                       "LZ best", "samples",    "text",    "LZ ranged"};
  // The bound keeps an unknown method number from reading past kNames; 9 gives "method 9".
  std::string s = e.method < 8 ? kNames[e.method] : "method " + std::to_string(e.method);
  // Version 20 is the plain case and goes unnamed, while method 2 with version 11 gives "LZ fast
  // v11". Stored data gets no suffix whatever its version.
  if (e.version != 20 && e.method != 0) s += " v" + std::to_string(e.version);
  return s;
}

// Goes by the entry type and not by kAttrFolder, so the D in the Attr column and this test come
// from different fields.
bool IsFolder(const engine::EntryRecord& e) { return e.type == 0x56; }

void PrintTable(const char* archive, engine::VlrArchive& reader, const engine::ItemList* entries,
                const engine::ArchiveInfo& info) {
  std::printf("Archive %s\n", Printable(Local(archive)).c_str());
  if (reader.ArchiveComment() != nullptr) {
    std::printf("Comment:\n");
    PrintComment("  ", Local(reader.ArchiveComment(), reader.ArchiveCommentLength()));
  }
  std::printf("\nAttr       Size     Packed Ratio Date       Time     Method         CRC      Name\n");
  for (const engine::ListItem* item = entries != nullptr ? entries->head : nullptr; item != nullptr;
       item = item->next) {
    const engine::EntryRecord& e = *item->entry;
    const bool folder = IsFolder(e);
    char crc[12] = "";
    char ratio[8] = "";
    std::string method;
    if (!folder) {
      method = MethodText(e);
      std::snprintf(crc, sizeof crc, "%08X", e.crc);
      // An empty file shows 0% instead of dividing by zero; 250 bytes packed from 1000 give 25%.
      // snprintf cuts off a ratio too long for the buffer.
      std::snprintf(ratio, sizeof ratio, "%3u%%",
                    e.unpackedSize != 0 ? static_cast<u32>(e.packedSize * 100 / e.unpackedSize) : 0);
    }
    // A folder's blank date is as wide as the text of DosTimeText, which keeps the columns
    // aligned. The temporary strings behind the c_str() calls live until printf returns.
    std::printf("%s %10llu %10llu %5s %s %-14s %-8s %s%s\n", Attributes(e.attributes).c_str(),
                static_cast<unsigned long long>(e.unpackedSize),
                static_cast<unsigned long long>(e.packedSize), ratio,
                folder ? "                   " : DosTimeText(e.dosTime).c_str(), method.c_str(), crc,
                e.encryption != 0 ? "*" : "", EntryShown(e.name).c_str());
    if (e.comment != nullptr) PrintComment("    | ", Local(e.comment, e.commentLength));
  }
  std::printf("\n%u file%s, %llu bytes, packed %llu (%u%%)\n", info.fileCount,
              info.fileCount == 1 ? "" : "s", static_cast<unsigned long long>(info.unpackedTotal),
              static_cast<unsigned long long>(info.packedTotal), info.ratio);
  std::printf("format %u.%u%s, dictionary %u KiB", info.majorVersion, info.minorVersion,
              info.newFormat ? " (new format)" : "", info.dictionaryKiB);
  if (info.solid) std::printf(", solid");
  if (info.multiVolume) std::printf(", volumes");
  if (info.encryptedHeaders) std::printf(", encrypted headers");
  // The archive-wide numbers differ from those of an entry: AES-128 is 2 here but 1 in an
  // EntryRecord, AES-256 is 4 here but 2 there.
  if (info.encryption == 2) std::printf(", AES-128 entries");
  if (info.encryption == 4) std::printf(", AES-256 entries");
  if (info.recoveryValue != 0) std::printf(", recovery record %u", info.recoveryValue);
  std::printf("\n");
  PrintSignature(stdout, info);
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

// Gives a bare null, without quotes, for a time that has no DOS form. The way through DOS time
// makes the text look like that of "modified" and limits it to steps of two seconds.
std::string JsonTime(FileTime t) {
  u16 date = 0, time = 0;
  if (!plat::FileTimeToDos(t, &date, &time)) return "null";
  return JsonText(DosTimeText((static_cast<u32>(date) << 16) | time));
}

// The stored name with forward slashes, as a Unix user writes it; folders without the
// trailing separator (their "type" says what they are).
std::string JsonName(const char* stored) {
  std::string name = EntryName(stored);
  if (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Each optional part brings its own comma: the archive comment writes one after itself, entry
// fields and the signature one before. A new key has to follow the same pattern, or the output is
// no longer valid JSON.
void PrintJson(const char* archive, engine::VlrArchive& reader, const engine::ItemList* entries,
               const engine::ArchiveInfo& info) {
  std::printf("{\n  \"archive\": %s,\n", JsonText(Local(archive)).c_str());
  if (reader.ArchiveComment() != nullptr)
    std::printf("  \"comment\": %s,\n",
                JsonText(Local(reader.ArchiveComment(), reader.ArchiveCommentLength())).c_str());
  std::printf("  \"entries\": [");
  const char* sep = "\n";
  for (const engine::ListItem* item = entries != nullptr ? entries->head : nullptr; item != nullptr;
       item = item->next) {
    const engine::EntryRecord& e = *item->entry;
    const bool folder = IsFolder(e);
    std::printf("%s    {\"name\": %s, \"type\": \"%s\"", sep, JsonText(JsonName(e.name)).c_str(),
                folder ? "folder" : "file");
    sep = ",\n";
    std::printf(", \"attributes\": \"%s\"", Attributes(e.attributes).c_str());
    if (!folder) {
      std::printf(", \"size\": %llu, \"packed\": %llu, \"method\": %s, \"method_number\": %u"
                  ", \"format_version\": %u, \"crc\": \"%08X\", \"encryption\": %s",
                  static_cast<unsigned long long>(e.unpackedSize),
                  static_cast<unsigned long long>(e.packedSize), JsonText(MethodText(e)).c_str(),
                  e.method, e.version, e.crc,
                  e.encryption == 1 ? "\"aes128\"" : e.encryption == 2 ? "\"aes256\"" : "null");
      std::printf(", \"modified\": %s", JsonText(DosTimeText(e.dosTime)).c_str());
    }
    if (e.hasTimes)
      std::printf(", \"times\": {\"created\": %s, \"accessed\": %s, \"written\": %s}",
                  JsonTime(e.creationTime).c_str(), JsonTime(e.accessTime).c_str(),
                  JsonTime(e.writeTime).c_str());
    if (e.comment != nullptr)
      std::printf(", \"comment\": %s", JsonText(Local(e.comment, e.commentLength)).c_str());
    std::printf("}");
  }
  // With no entries the bracket closes at once, as "entries": [].
  std::printf("%s],\n", entries != nullptr && entries->head != nullptr ? "\n  " : "");
  std::printf("  \"files\": %u, \"size\": %llu, \"packed\": %llu, \"format\": \"%u.%u\", "
              "\"dictionary_kib\": %u, \"solid\": %s, \"volumes\": %s, "
              "\"encrypted_headers\": %s",
              info.fileCount, static_cast<unsigned long long>(info.unpackedTotal),
              static_cast<unsigned long long>(info.packedTotal), info.majorVersion,
              info.minorVersion, info.dictionaryKiB, info.solid ? "true" : "false",
              info.multiVolume ? "true" : "false", info.encryptedHeaders ? "true" : "false");
  // Both keys are left out unless verified is 1, so a script can test for the presence of
  // "signed_by". The signing time is held in UTC and is turned into local time first.
  if (info.verified == 1) {
    char signer[kPathSize * 4];
    plat::AnsiToLocal(info.signer, signer, sizeof signer);
    std::printf(",\n  \"signed_by\": %s, \"signed_at\": %s", JsonText(signer).c_str(),
                JsonTime(plat::UtcToLocal(info.signingTime)).c_str());
  }
  std::printf("\n}\n");
}

}  // namespace

int RunList(int argc, char** argv) {
  CanonicalArgs canon;
  if (const int code = PrepareArguments("l", kListHelp, argc, argv, kListOptions, nullptr, canon); code >= 0)
    return code;
  std::vector<char*> canonArgv = canon.Argv();
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  ReadArguments args;
  args.takesPatterns = true;
  args.takesExclude = true;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (!args.operandsOnly && std::strcmp(argv[i], "--json") == 0) json = true;
    else if (!ParseReadArgument("l", argc, argv, i, args)) return 2;
  }
  if (!HaveArchive("l", args)) return 2;
  const char* archive = args.archive;
  char path[kPathSize];
  if (!InternalPath("l", archive, path, sizeof path)) return ExitCode(kResultFileAccess);

  // The password source and the callbacks are set up before Open, because the headers themselves
  // may be encrypted.
  if (!UsePasswordSource(args.crypto)) return 2;
  engine::VlrArchive reader;
  ToolCallbacks callbacks;
  callbacks.quiet = true;
  InstallCallbacks(reader, callbacks);
  reader.Open(path);
  ResultCode result = reader.LastResult();
  if (result != kResultOk) {
    reader.Close();
    return Report("l", result, archive);
  }
  // Both pointers go to FreeList at the end whatever MakeSelection returns, so it has to set them
  // on failure too.
  engine::ItemList *list, *excluded;
  const bool selected = MakeSelection(reader, args, list, excluded);
  engine::ItemList* entries = reader.NewList(engine::kListEntries);
  engine::ArchiveInfo info{};
  if (!selected || entries == nullptr) {
    result = kResultNoMemory;
  } else {
    reader.List(list, excluded, nullptr, entries, &info);
    result = reader.LastResult();
  }
  EndProgress();

  // A listing cut short by an error is not shown as if it were the archive's content.
  const bool complete = result == kResultOk;
  // An empty result counts as a failure only when patterns were given; an archive without entries,
  // listed without patterns, ends normally. The empty table or object is still printed before the
  // message below.
  const bool nothingMatched = complete && !args.patterns.empty() &&
                              (entries == nullptr || entries->head == nullptr);
  if (complete && json) PrintJson(archive, reader, entries, info);
  else if (complete) PrintTable(archive, reader, entries, info);
  // The lists go back to the reader that made them while it is still open. Printing has to come
  // earlier, since its rows are read through these lists.
  reader.FreeList(entries);
  reader.FreeList(excluded);
  reader.FreeList(list);
  reader.Close();
  ForgetPasswords();
  if (nothingMatched) {
    std::fprintf(stderr, "vlr l: %s: no entry matches the patterns\n", archive);
    return kExitNothingMatched;
  }
  return Report("l", result, archive);
}

}  // namespace vlr::tool
