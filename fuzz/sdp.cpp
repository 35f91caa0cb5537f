// SDP offers from the viewer and the answer built from them: the answer is
// clean text (CRLF lines of printable ASCII) whose size follows what it
// answers, not what the offer carried besides.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "rtc/certificate.h"
#include "rtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offer = rtc::ParseOffer(text);
  if (!offer) return 0;
  FUZZ_CHECK(offer->dataIndex < offer->media.size());
  FUZZ_CHECK(offer->media.size() <= rtc::kMaxMediaSections);
  FUZZ_CHECK(offer->candidates.size() <= rtc::kMaxOfferCandidates);
  for (const auto& c : offer->candidates) FUZZ_CHECK(rtc::ValidCandidateLine(c));

  rtc::AnswerParams p;
  p.iceUfrag = "abcd";
  p.icePwd = "0123456789abcdefghijkl";
  p.fingerprint = rtc::Fingerprint{"sha-256", std::vector<uint8_t>(32, 0xAB)};
  p.setup = rtc::AnswerSetup(offer->setup);
  std::string answer = rtc::BuildAnswer(*offer, p);

  size_t echoed = 0;  // what the answer may repeat from the offer
  for (const auto& m : offer->media) echoed += m.kind.size() + m.proto.size() + m.format.size() + m.mid.size();
  echoed += offer->mid.size();
  FUZZ_CHECK(answer.size() <= 2048 + 128 * offer->media.size() + 4 * echoed);
  FUZZ_CHECK(answer.size() >= 2 && answer.ends_with("\r\n"));
  for (size_t i = 0; i < answer.size(); i++) {
    auto c = static_cast<unsigned char>(answer[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < answer.size() && answer[i + 1] == '\n');
    } else if (c == '\n') {
      FUZZ_CHECK(i > 0 && answer[i - 1] == '\r');
    } else {
      FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
  }
  return 0;
}
