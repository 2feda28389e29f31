// Scripted answers for the password questions of the reader's callbacks.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace vlr::test {

// Answers one question from a script: records `previous` (the input the question was asked
// with; "" for none) in `seen` when given, writes the first answer of `queue` into out
// (kPathSize bytes, cut to fit) and takes it off. 1, or 0 (cancel) once the queue is empty.
i32 NextScriptedAnswer(std::vector<std::string>& queue, std::vector<std::string>* seen,
                       const char* previous, char* out);

}  // namespace vlr::test
