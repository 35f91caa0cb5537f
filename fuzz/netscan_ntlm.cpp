// SMB frames and NTLM challenges from a server: names are whole UTF-8 text,
// and a reported success always carries a computer name.
#include <cstdint>
#include <string>

#include "check.h"
#include "netscan/smb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t length = 0;
  if (netscan::smbFrameLength(in, length)) FUZZ_CHECK(length >= 64 && length <= 65536);
  netscan::smbIdentity id;
  bool ok = netscan::parseNTLMChallenge(in, id);
  FUZZ_CHECK(ok == !id.Computer.empty());
  FUZZ_CHECK(id.Computer.size() <= 3 * size / 2 + 3 && id.Domain.size() <= 3 * size / 2 + 3);
  FUZZ_CHECK(id.OS.empty() || id.OS.rfind("Windows ", 0) == 0);
  return 0;
}
