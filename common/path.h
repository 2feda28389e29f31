// Path helpers that understand drive letters, network (UNC) paths and double-byte
// characters. Scans from the end of a path step character by character with the code
// page's previous/next-character rules, so a trail byte is never taken for a backslash.
#pragma once

#include "common/file.h"
#include "common/types.h"

namespace vlr {

void AddBackslash(char* path);     // append when non-empty, missing and length <= 270
void RemoveBackslash(char* path);  // drop one trailing backslash when length > 3
char* FileNamePart(char* path);    // after last backslash, else after first colon, else all
const char* FileNamePart(const char* path);
void CopyFileNamePart(const char* path, char* out, std::size_t size);
void CopyFolderPart(const char* path, char* out, std::size_t size);  // may be in place
char* FindExtension(char* text);   // last '.', or nullptr
const char* FindExtension(const char* text);
void ReplaceExtension(char* text, std::size_t size, const char* extension);
std::size_t NthBackslash(const char* text, std::size_t n);
bool IsRoot(const char* path);
int CutLastComponent(char* path);  // 1 when something was cut
int CopyRoot(const char* path, char* out, std::size_t size);
void CopyWithoutRoot(const char* path, char* out, std::size_t size);
int MakeFolderChain(const char* path);
int MakeFolderChainOf(const char* path);
// A random decimal name (seeded from the clock in whole seconds) in the folder of base, with
// the suffix; redrawn while a file of that name exists. Always 1.
int MakeUniqueTempName(const char* base, const char* suffix, char* out, std::size_t size);
// Creates a file that did not exist before in folder (with or without trailing backslash):
// a random decimal name of up to 8 digits with the suffix, created exclusively (never over
// an existing file or through a planted link), a new name drawn when the name is taken, up
// to 16 times. Returns the handle open for writing and the path in out, or kNoFile.
FileHandle CreateUniqueTempFile(const char* folder, const char* suffix, char* out,
                                std::size_t size);
// Parent folders created, an existing file's attributes reduced to the archive attribute,
// then opened with "wb". The path must be absolute or have a folder part.
FileHandle CreateForWriting(const char* path);
bool MatchWildcard(const char* name, const char* pattern);

}  // namespace vlr
