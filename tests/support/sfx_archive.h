// Self-extracting files with an archive, for the tests that run extractions: the real
// module, a data block and an archive of stored entries written by the archive writer,
// optionally signed by a signer certified with the development root key the build embeds.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"
#include "pack/sfx_block.h"

namespace vlr::test {

struct ArchiveItem {
  std::string name;      // backslash-separated; a trailing backslash makes a folder
  std::string contents;  // file bytes
};

struct SfxArchiveSpec {
  std::vector<u8> language;          // language text (default: MakeLanguageText())
  pack::SfxSettingsSpec settings;
  std::vector<ArchiveItem> items;
  bool sign = false;                 // add an authenticity block by "Test Signer"
  bool noArchive = false;            // module and data block only
  std::string filePassword;          // non-empty: every file entry encrypted (AES-256)
  std::string headerPassword;        // non-empty: encrypted headers
  std::string module;                // the module file (default: the Linux module)
  u64 archiveVolumeSize = 0;         // nonzero: volumes of the module, block and this many
                                     // archive bytes (the first), then this many each
};

// Writes the file at path (POSIX) and makes it executable; false (with a test failure
// recorded) when a step fails. prefixSize receives the size of the module with its data
// block, where the archive starts.
bool WriteSfxArchive(const std::string& path, const SfxArchiveSpec& spec,
                     u64* prefixSize = nullptr);

}  // namespace vlr::test
