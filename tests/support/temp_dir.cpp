// A temporary folder removed with its contents (see temp_dir.h).
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vlr::test {

// Makes a uniquely named folder that lasts as long as the object, and offers helpers that read and
// write whole files. TMPDIR is used unless it is unset or empty, then /tmp. mkdtemp fills in the X
// characters in place, so the path is kept only after the call.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vlrtest-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only entries made by the tests must not keep the folder alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Errors go to ec, since an exception must not leave a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  // A file that cannot be opened reads as empty, so a missing file and an empty one look the same
  // to the caller.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vlr::test
