// Scripted answers to the reader's password questions (see scripted_answers.h).
#include "support/scripted_answers.h"

#include "common/text.h"

namespace vlr::test {

i32 NextScriptedAnswer(std::vector<std::string>& queue, std::vector<std::string>* seen,
                       const char* previous, char* out) {
  if (seen != nullptr) seen->emplace_back(previous != nullptr ? previous : "");
  if (queue.empty()) return 0;
  CopyText(out, kPathSize, queue.front().c_str());
  queue.erase(queue.begin());
  return 1;
}

}  // namespace vlr::test
