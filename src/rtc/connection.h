// The inside of a PeerConnection: ICE, DTLS and SCTP wired together, the data
// channels and their open protocol, and the two threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/dtls.h"
#include "rtc/events.h"
#include "rtc/ice.h"
#include "rtc/loop.h"
#include "rtc/peer_connection.h"
#include "rtc/sctp.h"
#include "rtc/sctp_runtime.h"
#include "rtc/sdp.h"

namespace rtc {

class Connection {
 public:
  Connection(base::LoggerPtr log, Callbacks callbacks, std::shared_ptr<Certificate> cert,
             std::chrono::milliseconds connectTimeout);
  ~Connection();

  base::Status Init(const std::vector<IceServerAddress>& servers);
  base::Result<std::string> SetRemoteOffer(std::string_view sdp);
  base::Status StartGathering();
  base::Status AddRemoteCandidate(const CandidateInit& c);
  State GetState() const { return state_.load(); }
  void Close();

 private:
  // Loop thread.
  void onIceData(std::string_view datagram);
  void onDtlsConnected();
  void onSctpMessage(uint16_t stream, uint32_t ppid, std::string data);
  void onChannelOpen(uint16_t stream, std::string_view msg);
  void onStreamReset(uint16_t stream);
  void finish(State s, const std::string& why);
  void setState(State s);
  void closeChannels(bool report);
  void teardown();
  base::Status gather();
  bool transportMid(const CandidateInit& c) const;

  base::LoggerPtr log_;
  Callbacks cb_;
  SctpRuntime sctpRuntime_;
  std::shared_ptr<Certificate> cert_;
  EventQueue events_;
  Loop loop_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::shared_ptr<SctpTransport> sctp_;

  std::chrono::milliseconds connectTimeout_;

  std::mutex apiMu_;  // serialises the public methods
  bool closed_ = false;
  std::atomic<bool> closing_{false};

  // The end of gathering, awaited before answering an offerer that does not
  // trickle.
  std::mutex gatherMu_;
  std::condition_variable gatherCv_;
  bool gatherDone_ = false;
  std::atomic<State> state_{State::New};

  // Loop thread.
  std::optional<Offer> offer_;
  std::map<uint16_t, std::shared_ptr<DataChannel>> channels_;
  bool gathering_ = false;
  std::vector<std::string> gathered_;  // local candidate lines, for a non-trickle answer
  size_t remoteCandidates_ = 0;        // taken from the offer and added later

  // Bytes of messages handed to the callback thread and not yet consumed;
  // past a limit the network thread stops reading SCTP.
  std::atomic<size_t> backlog_{0};
  std::atomic<bool> readPaused_{false};
};

}  // namespace rtc
