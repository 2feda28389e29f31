// Thin file wrappers with uniform results over the platform's handle calls. Paths are
// Windows-style ANSI texts; the platform layer translates them at the system boundary.
// None of these shows a message; failures come back as the invalid handle, -1, 0 or a
// system error code, as each comment says.
#pragma once

#include "common/types.h"

namespace vlr {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class SeekOrigin { Begin, Current, End };

// Mode letters (only the first counts; created files get the archive attribute):
//   a  read+write, open existing        b  read+write, create or replace (empty)
//   r  read, open existing              v  write, open existing
//   w  write, create or replace (empty) any other letter: fail, file system untouched
FileHandle OpenFile(const char* path, const char* mode);
int CloseFile(FileHandle file);                       // 1 closed, 0 failure
i64 SeekFile(FileHandle file, i64 offset, SeekOrigin origin);  // new position or -1
i64 FileSize(FileHandle file);                        // size or -1
i64 FilePosition(FileHandle file);                    // position or -1
int CutFileHere(FileHandle file);                     // the file ends at its position: 1, or 0
i64 ReadBytes(FileHandle file, void* buffer, std::size_t count);         // 0 at end, -1 error
i64 WriteBytes(FileHandle file, const void* buffer, std::size_t count);  // -1 error
// A read-only view of count bytes of the file from offset on, readable in place until
// UnmapFileView (see plat::MapView); nullptr when the range passes the end of the file or
// the file cannot be mapped. The file position is not moved. Read views only inside
// ReadFileViews: false when a byte could not be read (work stopped there; drop its result).
const u8* MapFileView(FileHandle file, u64 offset, std::size_t count);
void UnmapFileView(const u8* view, std::size_t count);
bool ReadFileViews(void (*work)(void* context), void* context);
int RemoveFile(const char* path);                     // 1 deleted, 0 otherwise
u32 SetAttributes(const char* path, u32 attributes);  // 0 or system error code
u32 ClearAttributes(const char* path);                // SetAttributes(path, kAttrArchive)
// Each time may be null (left unchanged). 0 or system error code.
u32 SetTimes(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
             const FileTime* lastWrite);
// DOS date and time (local) -> UTC file time for all three times. 0 or system error code.
u32 SetDosTime(FileHandle file, u16 dosDate, u16 dosTime);
int FindEntry(const char* path, FindRecord* record);  // 1 and the record when it exists
int IsFolder(const char* path);
int IsFile(const char* path);
int MakeFolder(const char* path);                     // 1 when the single folder was created

}  // namespace vlr
