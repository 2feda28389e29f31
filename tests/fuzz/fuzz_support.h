// Shared pieces of the fuzz targets: a private scratch folder (with the drive letters,
// network roots and the temporary folder of the platform layer pointed into it, so that no
// name in a hostile archive reaches anything outside) and small input helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlr::fuzz {

// The scratch folder of this process (POSIX path), created on first use.
const std::string& Scratch();

// Removes everything below `posixPath` and creates it again empty.
void ResetFolder(const std::string& posixPath);

// Writes bytes to a file (replacing it).
void WriteBytes(const std::string& posixPath, const std::uint8_t* data, std::size_t size);

// The Windows-style form the engine and the shell take.
std::string Internal(const std::string& posixPath);

}  // namespace vlr::fuzz
