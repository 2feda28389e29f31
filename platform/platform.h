// Our stand-ins for the Win32 services the system calls on: files, times, code pages,
// the profile-string reader, special folders and the registry, message boxes, prompts and
// the shell's "open" verb. Everything above this layer speaks Windows-style paths
// (backslashes, drive letters) and ANSI code-page texts; only this layer talks to the
// operating system, and it is the only place that may call POSIX or C library file
// functions. This POSIX implementation is documented in platform/README.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace vlr::plat {

// ---- Files ----------------------------------------------------------------------------
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

enum Access : u32 { kAccessRead = 1, kAccessWrite = 2 };
enum Share : u32 { kShareRead = 1, kShareWrite = 2 };
enum class Disposition {
  OpenExisting,  // fail when missing
  CreateAlways,  // create, or truncate an existing file
  CreateNew,     // create exclusively: fail when anything exists there, never follow a link
  CreatePrivate, // as CreateNew, and only the owner may read or write it (secret keys)
};
enum class Origin { Begin, Current, End };

Handle Open(const char* path, u32 access, u32 share, Disposition disposition);
bool Close(Handle file);
i64 Seek(Handle file, i64 offset, Origin origin);  // new position, -1 on error
i64 Size(Handle file);                             // -1 on error
bool SetEnd(Handle file);  // the file ends at its position: longer files are cut there
i64 Read(Handle file, void* buffer, std::size_t count);         // -1 on error
i64 Write(Handle file, const void* buffer, std::size_t count);  // -1 on error
bool Delete(const char* path);
// Windows attribute bits; false when the path does not exist.
bool GetAttributes(const char* path, u32* attributes);
u32 SetAttributes(const char* path, u32 attributes);  // 0 or a system error code
// Null times are left unchanged; a creation time the file system cannot hold is ignored.
u32 SetTimes(Handle file, const FileTime* creation, const FileTime* lastAccess,
             const FileTime* lastWrite);
bool Find(const char* path, FindRecord* record);  // one exact name, no wildcards
// What tells one file from every other, whatever names, links or folder links lead there
// (on POSIX: the device and the inode; on Windows: the volume serial and the file index).
struct FileIdentity {
  u64 device;
  u64 index;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of an existing file (links followed); false when it cannot be found.
bool IdentityOf(const char* path, FileIdentity* identity);
// True when both paths exist and reach the same file.
bool SameFile(const char* a, const char* b);
bool CreateFolder(const char* path);
// Lets everyone who may read the file run it (a program the tool has just written). Files
// carry no such permission on Windows, where this does nothing.
bool MarkExecutable(const char* path);
// The system error code (Win32 numbering) of the last call that failed.
u32 LastError();

// ---- Files below a folder, never through a link ---------------------------------------
// What extraction writes lives below a folder the user chose. These calls take that folder
// (named as it is, links in it followed) and a Windows-style path below it. Every folder
// below the base is opened from the one before without following a symbolic link: a link
// where a folder should be is refused (error 1921), so nothing below the base is ever
// reached through a link, one planted meanwhile included. Each component is converted to
// the system's charset on its own and checked again in that form: one that is empty or
// "..", or that holds a separator once converted is refused (error 123); a "." folder is
// passed over. A trailing backslash ends the path. An empty base is the current folder.
// Creates the base (with its parents) and every missing folder of relative.
bool MakeFoldersBelow(const char* base, const char* relative);
// Creates a new file beside relative's last component under a random name, exclusively and
// never through a link, after the missing folders as MakeFoldersBelow; temp receives that
// file's path below base (size bytes). The handle is open for writing.
Handle CreateTempBelow(const char* base, const char* relative, char* temp, std::size_t size);
// Renames the file at from to to (both below base), replacing what stands at to: a file,
// or a link itself (never what it points to). A folder or a read-only file (error 5) is
// not replaced.
bool RenameBelow(const char* base, const char* from, const char* to);
// Removes the file or link at relative (a link itself, never what it points to).
bool DeleteBelow(const char* base, const char* relative);
// SetAttributes for a path below base; a link there is left as it is (it has no attributes
// of its own to set), and so is what it points to.
u32 SetAttributesBelow(const char* base, const char* relative, u32 attributes);

// ---- Unix metadata ---------------------------------------------------------------------
// What a Unix file system keeps beside a file's data: its mode (type and permission bits,
// as st_mode), its owner's numeric ids, and for a symbolic link the target text (bytes as
// the system holds them). Windows has no such things: there the calls fail.
inline constexpr u32 kModeTypeMask = 0170000;
inline constexpr u32 kModeLink = 0120000;
inline constexpr u32 kModeFolder = 0040000;
inline constexpr u32 kModeFile = 0100000;
struct UnixEntry {
  u32 mode;
  u32 uid, gid;
  u32 links;             // names the file has (hard links)
  u64 device, inode;     // which file it is: the same pair for every hard link to it
  char link[kPathSize];  // the target of a link, zero-terminated; empty otherwise
};
// The metadata of path itself (a link is described, not followed, unless follow is set);
// false when it cannot be read or a link's target does not fit.
bool ReadUnixEntry(const char* path, UnixEntry* entry, bool follow = false);
// The permission bits of mode (07777) on the file or folder at relative below base (see
// "Files below a folder"), less the process's umask; set-user-id, set-group-id and sticky
// bits only with keepSpecial. A link there is left alone.
bool SetModeBelow(const char* base, const char* relative, u32 mode, bool keepSpecial);
// The numeric owner of what stands at relative below base (a link itself); false, error
// set, where the process may not give files away.
bool SetOwnerBelow(const char* base, const char* relative, u32 uid, u32 gid);
// A second name at relative below base for the file at existing (also below base; a link
// there is linked itself, never followed), replacing a file or link that stands at
// relative (never a folder).
bool MakeHardLinkBelow(const char* base, const char* existing, const char* relative);
// A symbolic link at relative below base with the target text given, replacing a file or
// link that stands there (never a folder); missing folders are made as MakeFoldersBelow.
bool MakeLinkBelow(const char* base, const char* relative, const char* target);
// The process's file-creation mask.
u32 CreationMask();

// Reported beside the folder bit for a symbolic link, so that a walk over a tree can
// decline to follow linked folders.
inline constexpr u32 kAttrReparsePoint = 0x400;
// Reported for what is neither a file, a folder nor a link (a FIFO, a device, a socket):
// there is nothing in it to archive.
inline constexpr u32 kAttrDevice = 0x40;

// Mapped views: length bytes of a file open for reading, from offset on (any offset),
// readable in place until UnmapView, without a copy. Null (LastError set) when the range
// is empty or reaches past the end of the file, or the file cannot be mapped. A view does
// not move the file position and stays valid when the file is closed. Its bytes are read
// in from the file when first touched, and a touch the system cannot serve (an I/O error,
// the file shortened meanwhile) is a fault: read views only inside ReadFromViews.
const u8* MapView(Handle file, u64 offset, std::size_t length);
void UnmapView(const u8* view, std::size_t length);  // the pointer and length MapView had
// Runs work(context), which reads bytes of views. False (LastError 30) when a byte could
// not be read: work was stopped at that point and what it produced is to be dropped. One
// thread at a time; work must hold nothing that needs releasing while it reads.
bool ReadFromViews(void (*work)(void* context), void* context);

// Listing a folder: every entry but "." and "..", in the order the system gives them.
// Names that the ANSI code page cannot hold come with '?' in place of those characters.
using FolderHandle = std::intptr_t;
FolderHandle OpenFolder(const char* path);  // kInvalidHandle when missing or unreadable
bool NextEntry(FolderHandle folder, FindRecord* record);  // false at the end
void CloseFolder(FolderHandle folder);

// ---- Process and well-known folders ---------------------------------------------------
// Windows-style results; folders from TempPath come with a trailing backslash.
// ModulePath's text always opens the module's own file, even when its name did not fit the
// ANSI code page ('?' in place of the characters), and so do paths in the module's folder.
bool ModulePath(char* out, std::size_t size);
bool TempPath(char* out, std::size_t size);
bool WindowsFolder(char* out, std::size_t size);
bool SystemFolder(char* out, std::size_t size);
bool CurrentFolder(char* out, std::size_t size);
bool SetCurrentFolder(const char* path);
bool LongPathName(const char* path, char* out, std::size_t size);
// A path relative to the current folder made absolute, with "." and ".." folded away
// (drive-letter and network paths are kept as they are apart from the folding).
bool FullPath(const char* path, char* out, std::size_t size);

// The tool's command line speaks POSIX paths in the locale's charset. FromNativePath gives
// the Windows-style ANSI form ("/a/b" -> "\a\b", "a/b" -> "a\b"); ToNativePath is the
// mapping the layer applies to every path it hands to the system (drive letters and
// network paths go to the places listed in platform/README.md). Both fail rather than cut.
bool FromNativePath(const char* native, char* out, std::size_t size);
bool ToNativePath(const char* path, char* out, std::size_t size);
// The path an environment variable of the process names, in the Windows-style ANSI form;
// false when the variable is unset or empty, or the path does not fit.
bool EnvironmentPath(const char* variable, char* out, std::size_t size);

// A number from the system's random source (for names that must not be guessed).
u32 RandomNumber();

// Requests to stop from outside (SIGINT, SIGTERM, SIGHUP on POSIX; console close and
// Ctrl+C on Windows). While caught (calls nest), such a request does not end the process:
// it is remembered, and StopRequested answers true until the outermost CatchStops(false),
// which restores what was there before. A run that is writing files polls it and ends
// as if the user had stopped it, leaving no half-written file behind.
void CatchStops(bool on);
bool StopRequested();

// ---- Code pages -----------------------------------------------------------------------
u32 AnsiCodePage();
u32 OemCodePage();
// The pair a Windows system installed for that locale's language would use, e.g.
// "de_DE.UTF-8" -> 1252/850; C, POSIX and unknown languages give 1252/437.
void CodePagesForLocale(const char* locale, u32* ansi, u32* oem);
// Switches the process to another pair (tests, tools); false when the system cannot
// convert one of them, leaving the pair in use unchanged.
bool SetCodePages(u32 ansi, u32 oem);
bool IsLeadByte(u8 byte);  // first byte of a double-byte character in the ANSI page
const char* CharNext(const char* p);
const char* CharPrev(const char* start, const char* p);
void UpperCase(char* text);
int CompareNoCase(const char* a, const char* b);
// In-place conversion of length bytes from the OEM to the ANSI code page.
void OemToAnsi(char* text, std::size_t length);
// Converts count UTF-16LE code units to ANSI into out (at most size - 1 bytes, terminated);
// returns the bytes written.
std::size_t Utf16ToAnsi(const u8* source, std::size_t count, char* out, std::size_t size);
// ANSI text to the locale's charset (UTF-8) for file names and the terminal, and back.
std::size_t AnsiToLocal(const char* text, char* out, std::size_t size);
std::size_t LocalToAnsi(const char* text, char* out, std::size_t size);
// LocalToAnsi for texts that must stay what they are (passwords): false, out emptied,
// unless the whole text fits and every character converts and comes back unchanged.
bool LocalToAnsiExact(const char* text, char* out, std::size_t size);

// ---- Times ----------------------------------------------------------------------------
bool DosToFileTime(u16 dosDate, u16 dosTime, FileTime* local);
bool FileTimeToDos(FileTime local, u16* dosDate, u16* dosTime);
FileTime LocalToUtc(FileTime local);
FileTime UtcToLocal(FileTime utc);
FileTime CurrentUtc();
// User-locale texts for a local file time (dialogs and signature information).
void FormatLongDate(FileTime local, char* out, std::size_t size);
void FormatTimeOfDay(FileTime local, char* out, std::size_t size, bool force24Hours);

// ---- Profile texts (INI files) --------------------------------------------------------
// Reads section/key from the file with the matching rules of the Windows reader; returns
// the length copied into out (value cut to size - 1), or copies the default.
std::size_t ProfileText(const char* section, const char* key, const char* fallback,
                        char* out, std::size_t size, const char* path);

// ---- Shell and registry ---------------------------------------------------------------
enum RegistryRoot : u32 { kRootUser = 1, kRootMachine = 2 };
bool SpecialFolder(u32 csidl, char* out, std::size_t size);
bool ReadRegistry(RegistryRoot root, const char* key, const char* value, char* out,
                  std::size_t size);
// Performs the "open" verb; results of 32 or below mean failure.
std::intptr_t ShellOpen(const char* file, const char* parameters);

// ---- Message boxes and prompts --------------------------------------------------------
// Box kinds and answers keep the Win32 values.
enum BoxFlags : u32 {
  kBoxOk = 0x00, kBoxOkCancel = 0x01, kBoxYesNo = 0x04,
  kBoxError = 0x10, kBoxQuestion = 0x20, kBoxWarning = 0x30, kBoxInformation = 0x40,
};
enum Answer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };
int MessageBox(const char* text, const char* caption, u32 flags);

// Whether a standard stream of the process is a terminal (progress bars, prompts).
enum class Stream { Input, Output, Error };
bool IsTerminal(Stream stream);

// Terminal prompts used while there is no dialog; each answers stop when no terminal is
// attached. Texts are ANSI.
bool PromptPassword(const char* title, const char* text, const char* label, char* out,
                    std::size_t size);
bool PromptFolder(const char* title, const char* text, char* folder, std::size_t size);
// Returns 1 yes, 1108 yes to all, 7 no, 2 cancel.
int PromptReplace(const char* title, const char* question, const char* existing,
                  const char* incoming, const char* yes, const char* yesAll,
                  const char* no, const char* cancel);

}  // namespace vlr::plat
