// Path helpers for Windows-style paths with drive letters, network (UNC) paths and
// double-byte characters. Scans for a backslash or colon step by characters with the
// platform's next/previous-character rules for the ANSI code page; the helpers documented
// as byte-wise look at single bytes.
#include "common/path.h"

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/platform.h"

namespace vlr {

// The buffer must hold kPathSize bytes; the length limit leaves room for the backslash and the
// terminator. An empty path stays empty, because a lone backslash would turn it into a root.
void AddBackslash(char* path) {
  const std::size_t length = std::strlen(path);
  if (length == 0 || length > kPathSize - 2 || path[length - 1] == '\\') return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

void RemoveBackslash(char* path) {
  // Lengths up to three are left alone so that "C:\" remains a root; "C:\a\" becomes "C:\a".
  const std::size_t length = std::strlen(path);
  if (length > 3 && path[length - 1] == '\\') path[length - 1] = '\0';
}

// Searches backward for the last backslash and, only if there is none, forward for the first
// colon, so "C:x.txt" gives "x.txt". A path ending in a backslash gives the empty text at its end.
// The result points into path.
const char* FileNamePart(const char* path) {
  const char* end = path + std::strlen(path);
  for (const char* p = end; p > path;) {
    p = plat::CharPrev(path, p);
    if (*p == '\\') return p + 1;
  }
  for (const char* p = path; *p; p = plat::CharNext(p))
    if (*p == ':') return p + 1;
  return path;
}

char* FileNamePart(char* path) {
  return const_cast<char*>(FileNamePart(static_cast<const char*>(path)));
}

void CopyFileNamePart(const char* path, char* out, std::size_t size) {
  CopyText(out, size, FileNamePart(path));
}

// The length is the distance to the name, so the closing backslash or colon stays: "C:\a\b.txt"
// gives "C:\a\". Appending the name restores the path, as VolumePath does.
void CopyFolderPart(const char* path, char* out, std::size_t size) {
  CopyTextN(out, size, path, static_cast<std::size_t>(FileNamePart(path) - path));
}

const char* FindExtension(const char* text) {
  for (const char* p = text + std::strlen(text); p > text;) {
    p = plat::CharPrev(text, p);
    if (*p == '.') return p;
  }
  return nullptr;
}

char* FindExtension(char* text) {
  return const_cast<char*>(FindExtension(static_cast<const char*>(text)));
}

// The extension brings its own dot: "set.vlr" with ".001" becomes "set.001". An empty one cuts the
// text at the last dot, and a text without a dot gets the extension appended.
void ReplaceExtension(char* text, std::size_t size, const char* extension) {
  char* dot = FindExtension(text);
  if (dot != nullptr) {
    if (*extension == '\0') *dot = '\0';
    else CopyText(dot, size - static_cast<std::size_t>(dot - text), extension);
  } else if (*extension != '\0') {
    AppendText(text, size, extension);
  }
}

// Counts from 1 and returns an index: in "C:\a\b" the second backslash is at 4. With fewer than n
// backslashes it returns the text's length, which MakeFolderChain uses as its end signal.
std::size_t NthBackslash(const char* text, std::size_t n) {
  std::size_t seen = 0;
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i)
    if (text[i] == '\\' && ++seen == n) return i;
  return i;
}

bool IsRoot(const char* path) {
  if (path[0] == '\\' && path[1] == '\0') return true;
  if (path[0] == '\\' && path[1] == '\\') {
    int further = 0;
    for (const char* p = path + 2; *p; p = plat::CharNext(p))
      if (*p == '\\') ++further;
    // After the leading pair, one more backslash may separate server and share, so "\\s\share" is
    // a root and "\\s\share\dir" is not.
    return further <= 1;
  }
  const char c = path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && path[1] == ':' && path[2] == '\\' && path[3] == '\0';
}

// Remembers the latest place to cut while walking forward, then ends the text there. "C:\a\b"
// becomes "C:\a", then "C:\"; the next call finds nothing behind the cut and returns 0. Leading
// backslashes are skipped first so they survive.
int CutLastComponent(char* path) {
  std::size_t start = 0;
  if (path[0] == '\\') start = path[1] == '\\' ? 2 : 1;
  char* cut = path + start;
  for (char* p = path + start; *p; p = const_cast<char*>(plat::CharNext(p))) {
    if (*p == '\\') {
      cut = p;
    } else if (*p == ':') {
      if (p[1] == '\\') {
        cut = p + 2;
        ++p;  // the backslash after the colon is passed over
      } else {
        cut = p + 1;
      }
    }
  }
  if (*cut == '\0') return 0;
  *cut = '\0';
  return 1;
}

int CopyRoot(const char* path, char* out, std::size_t size) {
  char scratch[kPathSize];
  CopyText(scratch, sizeof scratch, path);
  // Shortens the copy until it is a root. Each successful cut removes at least one byte, so the
  // loop ends; a relative path such as "a\b" shrinks to nothing and yields 0 with an empty result.
  for (;;) {
    if (IsRoot(scratch)) {
      CopyText(out, size, scratch);
      return 1;
    }
    if (!CutLastComponent(scratch)) break;
  }
  if (size > 0) out[0] = '\0';
  return 0;
}

void CopyWithoutRoot(const char* path, char* out, std::size_t size) {
  char root[kPathSize];
  // The root's length is what gets skipped: "C:\a\b" leaves "a\b", but "\\s\share\dir" leaves
  // "\dir", as a share root has no closing backslash. Without a root the whole path is copied.
  const std::size_t skip = CopyRoot(path, root, sizeof root) ? std::strlen(root) : 0;
  CopyText(out, size, path + skip);
}

int MakeFolderChain(const char* path) {
  if (IsFolder(path)) return 1;
  // Network paths begin below the server and the share, others below the drive root.
  std::size_t k = std::strstr(path, "\\\\") != nullptr ? 5 : 2;
  const std::size_t length = std::strlen(path);
  // Each pass takes a prefix one component longer. For "C:\a\b", k = 2 handles "C:\a" and k = 3
  // the full path. The end test comes after the creation so that the last component is made too.
  // On failure, folders already created remain.
  for (;; ++k) {
    const std::size_t end = NthBackslash(path, k);
    char prefix[kPathSize];
    CopyTextN(prefix, sizeof prefix, path, end);
    if (!IsFolder(prefix) && !MakeFolder(prefix)) return 0;
    if (end >= length) return 1;
  }
}

int MakeFolderChainOf(const char* path) {
  char copy[kPathSize];
  CopyText(copy, sizeof copy, path);
  RemoveBackslash(copy);
  return MakeFolderChain(copy);
}

int MakeUniqueTempName(const char* base, const char* suffix, char* out, std::size_t size) {
  char folder[kPathSize];
  CopyFolderPart(base, folder, sizeof folder);
  AddBackslash(folder);
  char candidate[kPathSize];
  do {
    // Seeded anew from the clock each time: a clash clears only when the second changes.
    std::srand(static_cast<unsigned>(plat::CurrentUtc() / 10000000));
    char number[16];
    // The number is at most 32767, five digits, so it fits the nine bytes allowed.
    FormatText(number, 9, "%d", std::rand() % 32768);
    CopyText(candidate, sizeof candidate, folder);
    AppendText(candidate, sizeof candidate, number);
    AppendText(candidate, sizeof candidate, suffix);
  } while (IsFile(candidate));
  CopyText(out, size, candidate);
  return 1;
}

// Creating with CreateNew makes the name check and the creation one step, so an existing file is
// never taken over. On success the caller owns the open handle and out holds the name; otherwise
// out is empty.
FileHandle CreateUniqueTempFile(const char* folder, const char* suffix, char* out,
                                std::size_t size) {
  char base[kPathSize];
  CopyText(base, sizeof base, folder);
  AddBackslash(base);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char candidate[kPathSize];
    FormatText(candidate, sizeof candidate, "%s%u%s", base, plat::RandomNumber() % 100000000u,
               suffix);
    const FileHandle file = plat::Open(candidate, plat::kAccessWrite, plat::kShareRead,
                                       plat::Disposition::CreateNew);
    if (file != kNoFile) {
      CopyText(out, size, candidate);
      return file;
    }
    // Only a taken name is worth another draw; a missing or closed folder is not.
    const u32 error = plat::LastError();
    if (error != 80 && error != 183 && error != 1921) break;
  }
  if (size > 0) out[0] = '\0';
  return kNoFile;
}

FileHandle CreateForWriting(const char* path) {
  char folder[kPathSize];
  CopyFolderPart(path, folder, sizeof folder);
  if (!MakeFolderChainOf(folder)) return kNoFile;
  // Must precede the open, since a read-only file would refuse to be replaced. The result is
  // ignored because a remaining obstacle makes OpenFile fail.
  if (IsFile(path)) ClearAttributes(path);
  return OpenFile(path, "wb");
}

bool MatchWildcard(const char* name, const char* pattern) {
  // This also runs on the rest of the pattern in each recursion, so "a*" accepts "abc". It also
  // means a star reaching the code below has a character after it, which keeps pattern + 2 within
  // the text.
  if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
  if (*pattern == '\0') return *name == '\0';
  if (*pattern != '*') {
    if (*name == '\0' || (*name != *pattern && *pattern != '?')) return false;
    return MatchWildcard(name + 1, pattern + 1);
  }
  // A star and the character after it go together; a second star is a literal star.
  const char d = pattern[1];
  // Tries each place where the character fits. For "*.txt" and "a.b.txt" the first dot fails on
  // "b.txt", and the second one matches.
  for (const char* p = name; *p; ++p)
    if ((*p == d || d == '?') && MatchWildcard(p + 1, pattern + 2)) return true;
  return false;
}

}  // namespace vlr
