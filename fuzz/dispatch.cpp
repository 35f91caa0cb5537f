// The control dispatcher behind the connection: a run of server messages
// (one per line; the first byte picks host or quick-support mode) with every
// effect stubbed: no UI prompt says yes, no server to dial, no options for
// maintenance. Every reply must be a control message, and a shown number's
// expiry is never in the past when the server said the far future.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "client/agent.h"
#include "protocol/control.h"

namespace {

// Keeps what the agent writes; reading ends at once.
class SinkWebSocket : public net::WebSocket {
 public:
  void SetReadLimit(size_t) override {}
  base::Result<net::Message> Read(const base::Context&) override { return base::Fail("closed"); }
  base::Status WriteText(const base::Context&, std::string_view text) override {
    std::lock_guard lock(mu);
    texts.emplace_back(text);
    return {};
  }
  base::Status WriteBinary(const base::Context&, std::string_view) override { return base::Fail("binary"); }
  base::Status Close(int, std::string_view) override { return {}; }
  void CloseNow() override {}
  int CloseCode() const override { return 0; }
  std::string CloseReason() const override { return ""; }
  std::mutex mu;
  std::vector<std::string> texts;
};

class StubUI : public platform::UI {
 public:
  bool AskConsent(const std::string&, std::chrono::milliseconds) override { return false; }
  bool AskRecording(const std::string&, std::chrono::milliseconds) override { return false; }
  void OnExit(std::function<void()>) override {}
  void Quit() override {}
  base::Status Run() override { return {}; }
  void SessionEnded(const std::string&) override {}
  void SessionStarted(const std::string&, const std::string&, std::function<void()>) override {}
  void ShowCode(const std::string& code, platform::SysTime expires) override {
    shown = code;
    shownExpiry = expires;
  }
  void ShowStatus(const std::string&) override {}
  std::string shown;
  platform::SysTime shownExpiry{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto ui = std::make_shared<StubUI>();
  auto ws = std::make_shared<SinkWebSocket>();
  {
    client::Options o;
    o.Mode = (data[0] & 1) ? "host" : "quicksupport";
    o.Server = "";  // a session that is accepted fails to find its URL
    o.UI = ui;
    o.ConsentTimeout = std::chrono::milliseconds(1);
    client::agent a(std::move(o));
    auto c = std::make_shared<client::conn>();
    c->ws = ws;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    c->ctx = ctx;

    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      auto m = protocol::DecodeControl(line);
      if (!m) break;  // ends the connection
      bool code = m->Type == "code" && !m->Code.empty();
      int64_t expires = m->Expires;
      if (!a.handleMessage(ctx, c, *m)) break;
      if (code) {
        FUZZ_CHECK(ui->shown == m->Code);
        FUZZ_CHECK(ui->shownExpiry == protocol::ExpiryTime(expires));
        // A later second than now stays later, however far away.
        if (expires > 4102444800) FUZZ_CHECK(ui->shownExpiry > std::chrono::system_clock::now());
      }
    }
    cancel();
    a.tasks.Wait();
  }
  for (const auto& t : ws->texts) {
    auto r = protocol::DecodeControl(t);
    FUZZ_CHECK(r);
    FUZZ_CHECK(r->Type.ends_with("_reply") || r->Type == "log_data");
  }
  return 0;
}
