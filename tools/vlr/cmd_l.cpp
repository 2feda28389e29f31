// vlr l: lists the entries of an archive and what the archive information says about it.
#include <cstdio>
#include <string>

#include "engine/archive.h"
#include "platform/platform.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

extern const char kListHelp[] =
    "  vlr l [options] ARCHIVE [PATTERN...]\n"
    "  Lists the entries of ARCHIVE (an archive, a self-extracting file or the first volume\n"
    "  of a split archive) that match a PATTERN (default: all), with their comments, and\n"
    "  then the archive's facts: comment, counts and sizes, format version, dictionary,\n"
    "  solid, volumes, encrypted headers, recovery record and signature. Entries marked *\n"
    "  are encrypted. Exit codes as for vlr x.\n"
    "    --exclude PATTERN     leave out entries that match (repeatable)\n"
    "    --password-file FILE  the password of encrypted entries and headers, from the\n"
    "                          first line of FILE (otherwise asked on the terminal, without\n"
    "                          echo; passwords are never given on the command line)\n";

namespace {

std::string Attributes(u32 a) {
  std::string s = "-----";
  if (a & kAttrFolder) s[0] = 'D';
  if (a & kAttrReadOnly) s[1] = 'R';
  if (a & kAttrHidden) s[2] = 'H';
  if (a & kAttrSystem) s[3] = 'S';
  if (a & kAttrArchive) s[4] = 'A';
  return s;
}

std::string DosTimeText(u32 t) {
  const u32 date = t >> 16;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
  return text;
}

void PrintComment(const char* indent, const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("%s%s\n", indent, line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

int RunList(int argc, char** argv) {
  ReadArguments args;
  args.takesPatterns = true;
  args.takesExclude = true;
  for (int i = 1; i < argc; ++i)
    if (!ParseReadArgument("l", argc, argv, i, args)) return 2;
  if (!HaveArchive("l", args)) return 2;
  const char* archive = args.archive;
  char path[kPathSize];
  if (!InternalPath("l", archive, path, sizeof path)) return ExitCode(kResultFileAccess);

  if (!UsePasswordSource(args.crypto)) return 2;
  engine::VlrArchive reader;
  ToolCallbacks callbacks;
  callbacks.quiet = true;
  InstallCallbacks(reader, callbacks);
  reader.Open(path);
  ResultCode result = reader.LastResult();
  if (result != kResultOk) {
    reader.Close();
    return Report("l", result);
  }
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

  std::printf("Archive %s\n", archive);
  if (reader.ArchiveComment() != nullptr) {
    std::printf("Comment:\n");
    PrintComment("  ", Local(reader.ArchiveComment(), reader.ArchiveCommentLength()));
  }
  std::printf("\nAttr       Size     Packed Ratio Date       Time     Method      CRC      Name\n");
  for (const engine::ListItem* item = entries != nullptr ? entries->head : nullptr; item != nullptr;
       item = item->next) {
    const engine::EntryRecord& e = *item->entry;
    const bool folder = e.type == 0x56;
    char method[24] = "";
    char crc[12] = "";
    char ratio[8] = "";
    if (!folder) {
      if (e.method == 0) std::snprintf(method, sizeof method, "stored");
      else std::snprintf(method, sizeof method, "m%u v%u", e.method, e.version);
      std::snprintf(crc, sizeof crc, "%08X", e.crc);
      std::snprintf(ratio, sizeof ratio, "%3u%%",
                    e.unpackedSize != 0 ? static_cast<u32>(e.packedSize * 100 / e.unpackedSize) : 0);
    }
    std::printf("%s %10llu %10llu %5s %s %-11s %-8s %s%s\n", Attributes(e.attributes).c_str(),
                static_cast<unsigned long long>(e.unpackedSize),
                static_cast<unsigned long long>(e.packedSize), ratio,
                folder ? "                   " : DosTimeText(e.dosTime).c_str(), method, crc,
                e.encryption != 0 ? "*" : "", Local(e.name).c_str());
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
  if (info.encryption == 2) std::printf(", AES-128 entries");
  if (info.encryption == 4) std::printf(", AES-256 entries");
  if (info.recoveryValue != 0) std::printf(", recovery record %u", info.recoveryValue);
  std::printf("\n");
  PrintSignature(stdout, info);

  reader.FreeList(entries);
  reader.FreeList(excluded);
  reader.FreeList(list);
  reader.Close();
  ForgetPasswords();
  return Report("l", result);
}

}  // namespace vlr::tool
