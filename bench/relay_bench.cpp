// Throughput of 60 KiB binary messages from an agent's session WebSocket
// through the dev server's relay to a viewer, beside the same messages over
// one direct WebSocket (the dev server's echo endpoint, one way) as baseline.
//   build/linux/bench/relay_bench [messages]
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "devserver/devserver.h"
#include "net/websocket.h"

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

base::Context limit() { return base::WithTimeout(base::Context::Background(), 60s).first; }

json::object readObject(net::WebSocket& ws) {
  auto m = ws.Read(limit());
  if (!m) return {};
  auto v = json::parse(m->data);
  return v.is_object() ? v.get_object() : json::object{};
}

std::string text(const json::object& o, const char* name) {
  auto* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

// Sends n messages on from while to reads them; MB/s.
double pump(net::WebSocket& from, net::WebSocket& to, int n) {
  const std::string payload(61440, 'x');
  auto start = std::chrono::steady_clock::now();
  std::jthread writer([&] {
    for (int i = 0; i < n; i++) from.WriteBinary(limit(), payload);
  });
  for (int i = 0; i < n; i++)
    if (!to.Read(limit())) return 0;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return n * 61440.0 / s / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 400;
  auto server = devserver::Server::Start({});
  if (!server) return 1;
  std::string ws = "ws://" + (*server)->Origin().substr(7);

  // Baseline: one connection to the echo endpoint, measured one way.
  auto echo = net::Dial(limit(), ws + "/ws/echo", {});
  if (!echo) return 1;
  double direct = pump(**echo, **echo, n);

  // The relay: a control connection holding a number, a viewer, the session.
  auto control = net::Dial(limit(), ws + "/ws/agent", {});
  if (!control) return 1;
  (*control)->WriteText(limit(), R"({"type":"hello","mode":"quicksupport","version":"1.0.36"})");
  std::string code = text(readObject(**control), "code");
  auto viewer = net::Dial(limit(), ws + "/ws/viewer?code=" + code + "&technician=B&consent=0", {});
  if (!viewer) return 1;
  auto req = readObject(**control);
  (*control)->WriteText(limit(), json::serialize(json::object{{"type", "session_reply"}, {"sid", text(req, "sid")}, {"accept", true}}));
  net::DialOptions o;
  o.headers.emplace_back("Authorization", "Bearer " + text(req, "key"));
  auto session = net::Dial(limit(), ws + "/ws/agent/session?sid=" + text(req, "sid"), o);
  if (!session) return 1;
  for (int i = 0; i < 3; i++) readObject(**viewer);  // joined, session_reply, connected
  double relayed = pump(**session, **viewer, n);

  std::printf("%d x 60 KiB: direct WebSocket %.1f MB/s, through the relay %.1f MB/s (ratio %.2f)\n", n, direct,
              relayed, relayed / direct);
  return 0;
}
