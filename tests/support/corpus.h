// The benchmark corpus as the tests find it: $VLR_CORPUS, else ../shared/corpus next to the
// source tree or next to the folder that holds it. Tests skip what is not there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vlr::test {

// The first `limit` bytes of the corpus file `name`; empty when there is none.
std::vector<unsigned char> ReadCorpus(const std::string& name, std::size_t limit);

}  // namespace vlr::test
