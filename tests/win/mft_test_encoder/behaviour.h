// What a test asks of the test encoder, read from the environment when a
// transform is made: AV_TEST_MFT holds comma-separated words (see
// behaviour.cpp), AV_TEST_MFT_LOG the file that receives one line per call,
// AV_TEST_MFT_HANG_MS how long a "hang-..." word blocks its call.
#pragma once

#include <set>
#include <string>

namespace mfttest {

struct behaviour {
  std::set<std::string> words;
  unsigned hangMs = 8000;

  bool has(const std::string& word) const { return words.count(word) != 0; }
  static behaviour fromEnvironment();
};

// Appends one line to the call log, if a test asked for one.
void logCall(const std::string& line);

}  // namespace mfttest
