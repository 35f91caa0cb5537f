#include "rtc/sctp_runtime.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "rtc/usrsctp_api.h"

namespace rtc {

namespace {

std::mutex gMu;
int gUsers = 0;
bool gInitialised = false;
std::jthread gTimer;

// Ticks every 10 ms and looks at the stop request between ticks. (The
// stop-token wait of a condition variable would end sooner, but the mingw
// runtime can lose its wake-up, and the join in the destructor then never
// returns.)
void runTimers(std::stop_token stop) {
  auto last = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    if (elapsed.count() > 0) {
      usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
      last += elapsed;
    }
  }
}

}  // namespace

SctpRuntime::SctpRuntime(SctpOutput output) {
  std::lock_guard lock(gMu);
  if (gUsers++ > 0) return;
  if (!gInitialised) {
    usrsctp_init_nothreads(0, output, nullptr);
    // Data channels need neither ECN nor address reconfiguration.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auto_asconf(0);
    gInitialised = true;
  }
  gTimer = std::jthread(runTimers);
}

SctpRuntime::~SctpRuntime() {
  std::lock_guard lock(gMu);
  if (--gUsers > 0) return;
  gTimer.request_stop();
  gTimer.join();
  // Closed associations can linger a few timer ticks; give them time. If
  // usrsctp still refuses, it stays initialised for the next user.
  for (int i = 0; i < 100; ++i) {
    if (usrsctp_finish() == 0) {
      gInitialised = false;
      return;
    }
    usrsctp_handle_timers(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace rtc
