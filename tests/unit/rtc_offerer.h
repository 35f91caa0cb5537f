// A small offering peer for tests, made of the same parts as the answerer
// (libnice in the controlling role, DTLS as the server, usrsctp) plus the
// open message of one data channel. Its only ICE address is 127.0.0.1.
#pragma once

#include <nice/agent.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "rtc/certificate.h"
#include "rtc/dcep.h"
#include "rtc/dtls.h"
#include "rtc/loop.h"
#include "rtc/sctp.h"
#include "rtc/sctp_runtime.h"
#include "rtc/sdp.h"

class TestOfferer {
 public:
  explicit TestOfferer(std::string label) : label_(std::move(label)) {
    loop_.Invoke([this] {
      agent_ = nice_agent_new_full(loop_.Context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
      g_object_set(agent_, "controlling-mode", TRUE, "upnp", FALSE, nullptr);
      NiceAddress lo;
      nice_address_init(&lo);
      nice_address_set_from_string(&lo, "127.0.0.1");
      nice_agent_add_local_address(agent_, &lo);
      stream_ = nice_agent_add_stream(agent_, 1);
      g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(+[](NiceAgent*, guint, gpointer self) {
                         static_cast<TestOfferer*>(self)->signal([](TestOfferer& t) { t.gathered_ = true; });
                       }), this);
      g_signal_connect(agent_, "component-state-changed",
                       G_CALLBACK(+[](NiceAgent*, guint, guint, guint state, gpointer self) {
                         auto* t = static_cast<TestOfferer*>(self);
                         if (state == NICE_COMPONENT_STATE_READY && t->dtls_ && !t->dtlsStarted_) {
                           t->dtlsStarted_ = true;
                           t->dtls_->Start();
                         }
                       }), this);
      nice_agent_attach_recv(agent_, stream_, 1, loop_.Context(),
                             +[](NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
                               auto* t = static_cast<TestOfferer*>(self);
                               if (t->deaf_ || !t->dtls_) return;
                               t->dtls_->Input(std::string_view(buf, len));
                             }, this);
      nice_agent_gather_candidates(agent_, stream_);
    });
  }

  ~TestOfferer() {
    loop_.Invoke([this] {
      if (sctp_) sctp_->Close();
      if (dtls_) dtls_->Close();
      g_signal_handlers_disconnect_by_data(agent_, this);
      nice_agent_attach_recv(agent_, stream_, 1, loop_.Context(), nullptr, nullptr);
      g_object_unref(agent_);
    });
    loop_.Quit();
    loop_.Join();
  }

  // The offer with our loopback candidates, once they are gathered.
  std::string Offer() {
    wait([](TestOfferer& t) { return t.gathered_; });
    std::string sdp;
    loop_.Invoke([&] {
      gchar* text = nice_agent_generate_local_sdp(agent_);
      std::string local(text);
      g_free(text);
      gchar *ufrag = nullptr, *pwd = nullptr;
      nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
      sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
            "a=ice-ufrag:" + std::string(ufrag) + "\r\na=ice-pwd:" + std::string(pwd) + "\r\n"
            "a=ice-options:trickle\r\na=fingerprint:sha-256 " + rtc::FormatDigest(cert_->SHA256().digest) + "\r\n"
            "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
      g_free(ufrag);
      g_free(pwd);
      for (size_t at = local.find("a=candidate:"); at != std::string::npos; at = local.find("a=candidate:", at + 1)) {
        sdp += local.substr(at, local.find('\n', at) - at) + "\r\n";
      }
    });
    return sdp;
  }

  // The peer's answer: credentials and fingerprint; DTLS starts once ICE works.
  bool Answer(const std::string& sdp) {
    auto answer = rtc::ParseOffer(sdp);
    if (!answer) return false;
    loop_.Invoke([&] {
      rtc::DtlsTransport::Events ev;
      ev.connected = [this] { onDtls(); };
      ev.failed = [this](const base::Error&) { signal([](TestOfferer& t) { t.ended_ = true; }); };
      ev.closed = [this] { signal([](TestOfferer& t) { t.ended_ = true; }); };
      ev.data = [this](std::string_view d) {
        if (sctp_) sctp_->Input(d);
      };
      dtls_ = std::make_unique<rtc::DtlsTransport>(loop_, cert_, answer->fingerprints, false, std::move(ev),
                                                   [this](std::string_view d) {
                                                     nice_agent_send(agent_, stream_, 1, static_cast<guint>(d.size()), d.data());
                                                   });
      (void)dtls_->Init();
      nice_agent_set_remote_credentials(agent_, stream_, answer->iceUfrag.c_str(), answer->icePwd.c_str());
    });
    return true;
  }

  // One trickled candidate of the peer ("candidate:...").
  void Candidate(const std::string& line) {
    loop_.Invoke([&] {
      std::string a = "a=" + line;
      if (NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, a.c_str())) {
        GSList* list = g_slist_append(nullptr, c);
        nice_agent_set_remote_candidates(agent_, stream_, 1, list);
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
      }
    });
  }

  bool WaitOpenFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return open_; });
  }
  bool WaitOpen() { return wait([](TestOfferer& t) { return t.open_ || t.ended_; }) && open_; }
  // The peer closed our channel.
  bool WaitReset() { return wait([](TestOfferer& t) { return t.reset_; }); }

  // Stops taking anything from the peer: nothing it sends is acknowledged.
  void Deafen() { deaf_ = true; }

  // Ends DTLS with close_notify: the peer's association and channels go.
  void CloseDtls() {
    loop_.Invoke([this] {
      if (sctp_) sctp_->Close();
      sctp_.reset();
      if (dtls_) dtls_->Close();
    });
  }

 private:
  template <typename F>
  void signal(F f) {
    std::lock_guard lock(mu_);
    f(*this);
    cv_.notify_all();
  }
  template <typename P>
  bool wait(P p) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(15), [&] { return p(*this); });
  }

  void onDtls() {
    rtc::SctpTransport::Events ev;
    ev.message = [this](uint16_t, uint32_t ppid, std::string data) {
      if (ppid == rtc::kPPIDControl && data == rtc::EncodeChannelAck()) signal([](TestOfferer& t) { t.open_ = true; });
    };
    ev.streamReset = [this](uint16_t stream) {
      // The peer closed the channel: close our side too, as browsers do.
      sctp_->ResetStream(stream);
      signal([](TestOfferer& t) { t.reset_ = true; });
    };
    ev.ended = [this](bool) { signal([](TestOfferer& t) { t.ended_ = true; }); };
    sctp_ = rtc::SctpTransport::New(loop_, base::Logger::Discard(), std::move(ev),
                                    [this](std::string_view p) { (void)dtls_->Write(p); });
    (void)sctp_->Start(5000, 5000);
    // DATA_CHANNEL_OPEN: reliable and ordered, no protocol. We are the DTLS
    // server, so our streams are the odd ones.
    std::string open("\x03\x00\x00\x00\x00\x00\x00\x00", 8);
    open += static_cast<char>(label_.size() >> 8);
    open += static_cast<char>(label_.size() & 255);
    open += std::string("\x00\x00", 2) + label_;
    (void)sctp_->Send(1, rtc::kPPIDControl, open);
  }

  std::string label_;
  rtc::SctpRuntime runtime_{&rtc::SctpTransport::Output};
  std::shared_ptr<rtc::Certificate> cert_ = *rtc::Certificate::Generate();
  rtc::Loop loop_;
  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  std::unique_ptr<rtc::DtlsTransport> dtls_;
  std::shared_ptr<rtc::SctpTransport> sctp_;
  bool dtlsStarted_ = false;
  std::atomic<bool> deaf_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  bool gathered_ = false, open_ = false, ended_ = false, reset_ = false;
};
