// Thin file wrappers over the platform's handle calls, with the uniform results of
// common/file.h. Paths are Windows-style ANSI texts; the platform maps them.
#include "common/file.h"

#include "platform/platform.h"

namespace vlr {

// Maps the mode letter to an access, sharing and disposition triple and passes it to the platform.
// Writers opened with v or w let others read but not write, while a, b and r also share writing.
// Text after the first letter is ignored, so the "wb" passed by CreateForWriting acts as w.
FileHandle OpenFile(const char* path, const char* mode) {
  using namespace plat;
  // Only the first letter counts; an unknown letter fails before touching the file system.
  u32 access;
  // These three have no initial value: each case that breaks out of the switch sets them all, and
  // the default returns before they are read. A new mode must do the same.
  u32 share;
  Disposition disposition;
  switch (mode != nullptr ? mode[0] : '\0') {
    case 'a': access = kAccessRead | kAccessWrite; share = kShareRead | kShareWrite;
              disposition = Disposition::OpenExisting; break;
    case 'b': access = kAccessRead | kAccessWrite; share = kShareRead | kShareWrite;
              disposition = Disposition::CreateAlways; break;
    case 'r': access = kAccessRead; share = kShareRead | kShareWrite;
              disposition = Disposition::OpenExisting; break;
    case 'v': access = kAccessWrite; share = kShareRead;
              disposition = Disposition::OpenExisting; break;
    case 'w': access = kAccessWrite; share = kShareRead;
              disposition = Disposition::CreateAlways; break;
    // A null mode arrives here too, since the switch replaces it with the terminator.
    default: return kNoFile;
  }
  return Open(path, access, share, disposition);
}

// The invalid handle is turned away before the platform sees it, so closing the result of a failed
// OpenFile just gives 0.
int CloseFile(FileHandle file) { return file != kNoFile && plat::Close(file) ? 1 : 0; }

i64 SeekFile(FileHandle file, i64 offset, SeekOrigin origin) {
  const plat::Origin o = origin == SeekOrigin::Begin     ? plat::Origin::Begin
                         : origin == SeekOrigin::Current ? plat::Origin::Current
                                                         : plat::Origin::End;
  return plat::Seek(file, offset, o);
}

i64 FileSize(FileHandle file) { return plat::Size(file); }

// A move of zero bytes from the current position changes nothing and returns where the file
// stands.
i64 FilePosition(FileHandle file) { return plat::Seek(file, 0, plat::Origin::Current); }

// Cuts at the current position, so call SeekFile first to choose the new length.
int CutFileHere(FileHandle file) { return plat::SetEnd(file) ? 1 : 0; }

i64 ReadBytes(FileHandle file, void* buffer, std::size_t count) {
  return plat::Read(file, buffer, count);
}

i64 WriteBytes(FileHandle file, const void* buffer, std::size_t count) {
  return plat::Write(file, buffer, count);
}

const u8* MapFileView(FileHandle file, u64 offset, std::size_t count) {
  return file != kNoFile ? plat::MapView(file, offset, count) : nullptr;
}

void UnmapFileView(const u8* view, std::size_t count) { plat::UnmapView(view, count); }

bool ReadFileViews(void (*work)(void* context), void* context) {
  return plat::ReadFromViews(work, context);
}

int RemoveFile(const char* path) { return plat::Delete(path) ? 1 : 0; }

u32 SetAttributes(const char* path, u32 attributes) {
  return plat::SetAttributes(path, attributes);
}

// The archive bit is the whole value passed, so a read-only bit is not kept. CreateForWriting
// relies on this before it replaces a file.
u32 ClearAttributes(const char* path) { return SetAttributes(path, kAttrArchive); }

u32 SetTimes(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
             const FileTime* lastWrite) {
  return plat::SetTimes(file, creation, lastAccess, lastWrite);
}

u32 SetDosTime(FileHandle file, u16 dosDate, u16 dosTime) {
  FileTime local;
  // The error code is fetched right after the failed conversion, before another platform call can
  // replace it.
  if (!plat::DosToFileTime(dosDate, dosTime, &local)) return plat::LastError();
  const FileTime utc = plat::LocalToUtc(local);
  return plat::SetTimes(file, &utc, &utc, &utc);
}

int FindEntry(const char* path, FindRecord* record) { return plat::Find(path, record) ? 1 : 0; }

int IsFolder(const char* path) {
  u32 attributes;
  // The attributes are tested only after the query succeeds, as they have no value otherwise. A
  // missing path gives 0 here and in IsFile, so "not a folder" does not imply "a file".
  return plat::GetAttributes(path, &attributes) && (attributes & kAttrFolder) ? 1 : 0;
}

int IsFile(const char* path) {
  u32 attributes;
  return plat::GetAttributes(path, &attributes) && !(attributes & kAttrFolder) ? 1 : 0;
}

int MakeFolder(const char* path) { return plat::CreateFolder(path) ? 1 : 0; }

}  // namespace vlr
