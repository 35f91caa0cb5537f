// What the tests of the Media Foundation encoder path share: the test
// encoder registered as the Microsoft H.264 encoder's class (regsvr32's
// way: its DllRegisterServer), what it is asked to do, and its call log.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace mfttest {

// The test encoder next to this program.
std::string testEncoderPath();
base::Status registerTestEncoder();
base::Status unregisterTestEncoder();

// Sets the words of AV_TEST_MFT (and the hang time) for transforms made from
// now on, and starts a fresh call log in logPath (none if empty).
void setBehaviour(const std::string& words, const std::string& logPath = "", unsigned hangMs = 0);
std::vector<std::string> readCallLog(const std::string& logPath);

// A fresh folder of its own under the temporary folder.
std::string freshFolder(const std::string& name);

}  // namespace mfttest
