// ICE for one data-channel transport: a libnice agent in the controlled role
// with one stream of one component, on the Loop's main context. Every method
// but Send runs on the loop thread, and so does every event.
#pragma once

#include <nice/agent.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "rtc/ice_server.h"
#include "rtc/turn_tls.h"

namespace rtc {

class Loop;

// A STUN or TURN server with its address resolved (libnice wants addresses).
struct IceServerAddress {
  IceServerURL url;
  std::string address;
  std::string username;
  std::string credential;
};

class IceTransport {
 public:
  struct Events {
    std::function<void(std::string candidateLine)> candidate;  // "candidate:..."
    std::function<void()> connected;  // a pair works: data can flow
    std::function<void()> failed;     // no pair works, or consent was lost
    std::function<void(std::string_view datagram)> data;
    std::function<void()> gatheringDone;  // every local candidate has been reported
  };

  IceTransport(Loop& loop, base::LoggerPtr log, Events events);
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  base::Status Init(const std::vector<IceServerAddress>& servers);
  std::string LocalUfrag() const { return ufrag_; }
  std::string LocalPwd() const { return pwd_; }

  void SetRemoteCredentials(const std::string& ufrag, const std::string& pwd);
  base::Status AddRemoteCandidate(std::string_view candidateLine);
  void RemoteGatheringDone();
  base::Status Gather();

  // Any thread. Datagrams before a pair works are dropped.
  void Send(std::string_view datagram);

  // Releases TURN allocations and the agent; done runs on the loop thread.
  void Close(std::function<void()> done);

 private:
  static void onCandidate(NiceAgent*, NiceCandidate*, gpointer self);
  static void onState(NiceAgent*, guint stream, guint component, guint state, gpointer self);
  static void onGatheringDone(NiceAgent*, guint stream, gpointer self);
  static void onReceive(NiceAgent*, guint stream, guint component, guint len, gchar* buf, gpointer self);
  static void onClosed(GObject*, GAsyncResult*, gpointer self);

  Loop& loop_;
  base::LoggerPtr log_;
  Events events_;
  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  std::string ufrag_, pwd_;
  bool connected_ = false;
  bool failed_ = false;
  std::function<void()> closeDone_;
  std::vector<std::unique_ptr<TurnTlsBridge>> bridges_;  // one per turns: server
};

}  // namespace rtc
