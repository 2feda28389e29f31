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
int MakeUniqueTempName(const char* base, const char* suffix, char* out, std::size_t size);
FileHandle CreateForWriting(const char* path);
bool MatchWildcard(const char* name, const char* pattern);

}  // namespace vlr
