#include "rtc/data_channel.h"

#include "rtc/dcep.h"
#include "rtc/errors.h"
#include "rtc/sctp.h"

namespace rtc {

DataChannel::DataChannel(std::weak_ptr<SctpTransport> sctp, uint16_t stream, std::string label,
                         std::string protocol, uint64_t maxMessageSize)
    : sctp_(std::move(sctp)),
      stream_(stream),
      label_(std::move(label)),
      protocol_(std::move(protocol)),
      maxMessageSize_(maxMessageSize) {}

size_t DataChannel::BufferedAmount() const {
  auto sctp = sctp_.lock();
  return sctp ? sctp->Buffered(stream_) : 0;
}

base::Status DataChannel::Send(std::string_view data, bool isText) {
  if (state_.load() != ReadyState::Open) return base::Fail(ErrChannelClosed);
  if (maxMessageSize_ != 0 && data.size() > maxMessageSize_) return base::Fail(ErrMessageTooLarge);
  auto sctp = sctp_.lock();
  if (!sctp) return base::Fail(ErrClosed);
  return sctp->Send(stream_, PPIDFor(isText, data.size()), data);
}

base::Status DataChannel::WaitBufferedAtMost(const base::Context& ctx, size_t bytes) const {
  auto sctp = sctp_.lock();
  if (!sctp) return base::Fail(ErrClosed);
  return sctp->WaitBuffered(ctx, stream_, bytes, [this] { return state_.load() == ReadyState::Closed; });
}

void DataChannel::Close() {
  auto expected = ReadyState::Open;
  if (!state_.compare_exchange_strong(expected, ReadyState::Closing)) return;
  if (auto sctp = sctp_.lock()) sctp->ResetStream(stream_);
}

}  // namespace rtc
