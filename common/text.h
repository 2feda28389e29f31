// Bounded text helpers. Every helper that writes takes the destination's size, never
// writes past it, and cuts a result that does not fit (always terminated when size > 0).
#pragma once

#include <cstdarg>

#include "common/compiler.h"
#include "common/types.h"

namespace vlr {

// Copies at most size - 1 characters and terminates; size 0 writes nothing.
void CopyText(char* destination, std::size_t size, const char* source);
// Like CopyText, but copies at most count characters of the source.
void CopyTextN(char* destination, std::size_t size, const char* source, std::size_t count);
// Appends at the destination's end within size; nothing when no terminator lies within size.
void AppendText(char* destination, std::size_t size, const char* source);
// printf-style formatting, cut to size - 1 characters and terminated.
void FormatText(char* destination, std::size_t size, const char* format, ...)
    VLR_PRINTF_FORMAT(3, 4);
void FormatTextV(char* destination, std::size_t size, const char* format, std::va_list args);
// Heap copy of exactly length + 1 bytes (free with FreeText); nullptr when allocation fails.
char* DuplicateText(const char* source);
void FreeText(char* text);
// 1 when the first count bytes are equal (count at least 1), else 0.
int BytesEqual(const void* a, const void* b, std::size_t count);
// Code-page-aware upper-casing in place.
void ToUpper(char* text);
// Code-page-aware case-insensitive comparison; 0 when equal.
int CompareNoCase(const char* a, const char* b);
// Replaces every forward slash by a backslash in place (byte-wise).
void SlashesToBackslashes(char* text);
std::size_t TextLength(const char* text);

}  // namespace vlr
