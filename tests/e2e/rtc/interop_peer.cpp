// The agent's side of the browser interop test: a PeerConnection driven by
// JSON lines on standard input, reporting JSON lines on standard output.
//
// In:  {"t":"offer","sdp":...}            answer with a new peer connection
//      {"t":"ice","candidate":{...}}      a browser candidate (candidate-init)
//      {"t":"bench","count":N,"size":S}   send N binary messages of S bytes on "av"
//      {"t":"close"}                      close the peer connection
// Out: {"t":"ready"} once it reads its input,
//      {"t":"answer","sdp":...}, {"t":"ice","candidate":{...}},
//      {"t":"state","state":...}, {"t":"channel","label":...},
//      {"t":"channel-closed","label":...},
//      {"t":"msg","text":bool,"size":N,"sha256":hex} for every message on "av",
//      {"t":"sent"} after the fixed messages went out on "av",
//      {"t":"bench-done"}, {"t":"error","what":...}
//
// Policy of this harness, as the agent's session has it: a channel labelled
// anything but "av" is closed at once. When "av" opens, the agent sends the
// messages of agentMessages() (interop.mjs expects exactly these).
//
//   interop_peer [--turn URL USER PASSWORD]
#include <openssl/evp.h>

#include <boost/json.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"

namespace json = boost::json;

namespace {

std::mutex outMu;

void emit(const json::object& o) {
  std::string line = json::serialize(o);
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

struct Message {
  bool text;
  std::string data;
};

// Must match agentMessages() in interop.mjs.
std::vector<Message> agentMessages() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) & 255);
  std::string bigText;
  while (bigText.size() < 200 * 1024) bigText += "0123456789";
  return {
      {true, "hello from the agent"}, {true, ""}, {false, bytes}, {false, ""},
      {false, big}, {true, "gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"}, {true, bigText},
  };
}

std::string stateName(rtc::State s) { return std::string(rtc::StateName(s)); }

class Harness {
 public:
  explicit Harness(std::vector<protocol::ICEServer> servers) : servers_(std::move(servers)) {}

  void offer(const std::string& sdp) {
    close();
    rtc::Config config;
    config.iceServers = servers_;
    config.logger = base::Logger::Stderr();
    rtc::Callbacks cb;
    cb.onLocalCandidate = [](const rtc::CandidateInit& c) {
      emit({{"t", "ice"}, {"candidate", json::parse(rtc::ToJSON(c))}});
    };
    cb.onStateChange = [](rtc::State s) { emit({{"t", "state"}, {"state", stateName(s)}}); };
    cb.onDataChannel = [this](const std::shared_ptr<rtc::DataChannel>& ch) {
      emit({{"t", "channel"}, {"label", ch->Label()}});
      if (ch->Label() != "av") {
        ch->Close();
        return;
      }
      {
        std::lock_guard lock(mu_);
        av_ = ch;
      }
      for (const auto& m : agentMessages()) {
        if (auto st = ch->Send(m.data, m.text); !st) {
          emit({{"t", "error"}, {"what", "send: " + st.error().message()}});
          return;
        }
      }
      emit({{"t", "sent"}});
    };
    cb.onMessage = [](const std::shared_ptr<rtc::DataChannel>& ch, std::string data, bool isText) {
      if (ch->Label() != "av") return;
      emit({{"t", "msg"}, {"text", isText}, {"size", data.size()}, {"sha256", sha256(data)}});
    };
    cb.onChannelClosed = [](const std::shared_ptr<rtc::DataChannel>& ch) {
      emit({{"t", "channel-closed"}, {"label", ch->Label()}});
    };
    auto pc = rtc::PeerConnection::New(base::Context::Background(), std::move(config), std::move(cb));
    if (!pc) {
      emit({{"t", "error"}, {"what", "new: " + pc.error().message()}});
      return;
    }
    pc_ = std::move(*pc);
    auto answer = pc_->SetRemoteOffer(sdp);
    if (!answer) {
      emit({{"t", "error"}, {"what", "offer: " + answer.error().message()}});
      return;
    }
    emit({{"t", "answer"}, {"sdp", *answer}});
    if (auto st = pc_->StartGathering(); !st) emit({{"t", "error"}, {"what", "gather: " + st.error().message()}});
  }

  void candidate(const json::value& c) {
    if (!pc_) return;
    auto init = rtc::ParseCandidateInit(json::serialize(c));
    if (!init) return;
    if (auto st = pc_->AddRemoteCandidate(*init); !st) {
      std::cerr << "interop_peer: candidate ignored: " << st.error().message() << "\n";
    }
  }

  void bench(size_t count, size_t size) {
    std::shared_ptr<rtc::DataChannel> ch;
    {
      std::lock_guard lock(mu_);
      ch = av_;
    }
    if (!ch) {
      emit({{"t", "error"}, {"what", "bench: no channel"}});
      return;
    }
    std::string payload(size, '\x5a');
    auto ctx = base::Context::Background();
    for (size_t i = 0; i < count; ++i) {
      if (auto st = ch->WaitBufferedAtMost(ctx, 1024 * 1024); !st) {
        emit({{"t", "error"}, {"what", "bench wait: " + st.error().message()}});
        return;
      }
      payload[0] = static_cast<char>(i);
      if (auto st = ch->Send(payload, false); !st) {
        emit({{"t", "error"}, {"what", "bench send: " + st.error().message()}});
        return;
      }
    }
    emit({{"t", "bench-done"}});
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      av_.reset();
    }
    pc_.reset();
  }

 private:
  std::vector<protocol::ICEServer> servers_;
  std::unique_ptr<rtc::PeerConnection> pc_;
  std::mutex mu_;
  std::shared_ptr<rtc::DataChannel> av_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<protocol::ICEServer> servers;
  if (argc == 5 && std::string(argv[1]) == "--turn") {
    servers.push_back(protocol::ICEServer{{argv[2]}, argv[3], argv[4]});
  }
  Harness h(std::move(servers));
  emit({{"t", "ready"}});
  std::string line;
  while (std::getline(std::cin, line)) {
    boost::system::error_code ec;
    json::value v = json::parse(line, ec);
    if (ec || !v.is_object()) continue;
    const auto& o = v.get_object();
    auto t = o.if_contains("t");
    if (!t || !t->is_string()) continue;
    if (*t == "offer") {
      h.offer(std::string(o.at("sdp").as_string()));
    } else if (*t == "ice") {
      if (auto c = o.if_contains("candidate")) h.candidate(*c);
    } else if (*t == "bench") {
      h.bench(static_cast<size_t>(o.at("count").to_number<int64_t>()), static_cast<size_t>(o.at("size").to_number<int64_t>()));
    } else if (*t == "close") {
      h.close();
    }
  }
  h.close();
  return 0;
}
