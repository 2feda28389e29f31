// Finding and reading the benchmark corpus (see corpus.h).
#include "support/corpus.h"

#include <cstdlib>
#include <fstream>

namespace vlr::test {

// Returns the start of the first matching file that opens, trying the folder from the environment
// before the two shared ones. A folder without the file is passed over, and an empty result means
// that none had it.
std::vector<unsigned char> ReadCorpus(const std::string& name, std::size_t limit) {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("VLR_CORPUS")) dirs.push_back(env);
  dirs.push_back(std::string(VLR_SOURCE_DIR) + "/../shared/corpus");
  dirs.push_back(std::string(VLR_SOURCE_DIR) + "/../../shared/corpus");
  for (const std::string& d : dirs) {
    std::ifstream in(d + "/" + name, std::ios::binary);
    if (!in) continue;
    std::vector<unsigned char> b(limit);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(limit));
    // A file shorter than the limit gives just the bytes that were read.
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
  }
  return {};
}

}  // namespace vlr::test
