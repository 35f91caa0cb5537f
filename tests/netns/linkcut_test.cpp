// A path that dies without a word: the agent (the real program, in a network
// namespace of its own) and the dev server (in this process's namespace) are
// joined by a veth pair, and the test drops every packet on it with nftables.
// The idle control connection and a busy session WebSocket must both end
// within about a minute, and once the link is back the agent connects again
// and takes sessions again. Started by linkcut.sh, which makes the namespaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/devserver.h"
#include "net/websocket.h"
#include "protocol/frames.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string agentExe;

const std::string kRetry = "Keine Verbindung zum Server – neuer Versuch …";
const std::string kSessionStarted = "Sitzung mit Technik";
const std::string kSessionEnded = "Sitzung beendet";

// The agent program in the agent's namespace; its console lines are kept.
class Agent {
 public:
  Agent(const std::string& ns, const std::string& server) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execlp("ip", "ip", "netns", "exec", ns.c_str(), agentExe.c_str(), "--server", server.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::jthread([this, fd = fds[0]] { read(fd); });
  }
  ~Agent() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  size_t count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  // Waits until a line from index from on equals want; true if it came in time.
  bool waitLine(size_t from, const std::string& want, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); i++)
        if (lines_[i] == want) return true;
      return false;
    });
  }

 private:
  void read(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      std::printf("agent: %s\n", line.c_str());
      std::fflush(stdout);
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      line.clear();
      cv_.notify_all();
    }
    close(fd);
  }
  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::jthread reader_;  // last: ends with the pipe, after the program is gone
};

// Every packet over the veth pair is dropped while a cut exists; loopback
// inside this namespace (the viewer's way to the server) goes on.
bool cutLink() {
  return std::system("nft add table inet avcut && "
                     "nft add chain inet avcut in '{ type filter hook input priority 0; }' && "
                     "nft add rule inet avcut in iifname av-s drop && "
                     "nft add chain inet avcut out '{ type filter hook output priority 0; }' && "
                     "nft add rule inet avcut out oifname av-s drop") == 0;
}
bool restoreLink() { return std::system("nft delete table inet avcut") == 0; }

base::Context within(std::chrono::seconds limit, std::vector<base::CancelFunc>& keep) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit);
  keep.push_back(cancel);
  return ctx;
}

// A viewer that joins with the current number and acknowledges every frame,
// so that the agent keeps sending and data is on the way when the link goes.
class Viewer {
 public:
  explicit Viewer(const std::string& url) {
    std::vector<base::CancelFunc> keep;
    auto ws = net::Dial(within(10s, keep), url, {});
    if (!ws) {
      error_ = ws.error().message();
      return;
    }
    ws_ = *ws;
    reader_ = std::jthread([this] { read(); });
  }
  ~Viewer() {
    if (ws_) ws_->CloseNow();
  }
  const std::string& error() const { return error_; }
  bool waitFrames(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return frames_ >= n; });
  }

 private:
  void read() {
    for (;;) {
      auto m = ws_->Read(base::Context::Background());
      if (!m) return;
      if (!m->binary || m->data.size() != protocol::kFrameEndSize ||
          static_cast<uint8_t>(m->data[0]) != protocol::kFrameEnd)
        continue;
      uint32_t seq = 0;
      for (int i = 1; i < 5; i++) seq = seq << 8 | static_cast<uint8_t>(m->data[i]);
      ws_->WriteText(base::Context::Background(), R"({"t":"fa","seq":)" + std::to_string(seq) + "}");
      std::lock_guard lock(mu_);
      frames_++;
      cv_.notify_all();
    }
  }
  net::WebSocketPtr ws_;
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  int frames_ = 0;
  std::jthread reader_;
};

std::string viewerURL(const devserver::Server& server) {
  return "ws" + server.Origin().substr(4) + "/ws/viewer?code=" + server.LastCode().first +
         "&technician=Technik&consent=0";
}

bool waitCode(const devserver::Server& server, const std::string& old) {
  for (int i = 0; i < 500; i++) {
    auto code = server.LastCode().first;
    if (!code.empty() && code != old) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(LinkCut, DeadPathEndsBothConnectionsAndTheAgentComesBack) {
  const char* ns = std::getenv("AV_AGENT_NETNS");
  ASSERT_TRUE(ns) << "start this program through linkcut.sh";
  devserver::Options so;
  so.host = "10.98.0.2";
  auto started = devserver::Server::Start(so);
  ASSERT_TRUE(started) << started.error().message();
  auto& server = **started;
  Agent agent(ns, server.Origin());
  ASSERT_TRUE(agent.started());
  std::vector<base::CancelFunc> keep;
  ASSERT_TRUE(server.WaitHello(within(20s, keep), 1));
  ASSERT_TRUE(waitCode(server, ""));

  Viewer viewer(viewerURL(server));
  ASSERT_EQ(viewer.error(), "");
  ASSERT_TRUE(agent.waitLine(0, kSessionStarted, 20s));
  ASSERT_TRUE(viewer.waitFrames(5, 20s)) << "frames must flow before the cut";

  size_t mark = agent.count();
  ASSERT_TRUE(cutLink());
  auto cut = Clock::now();
  // Keep-alive and the retransmission limit end a dead path after about a
  // minute; without them neither connection would end for many minutes.
  bool controlEnded = agent.waitLine(mark, kRetry, 150s);
  auto controlAfter = Clock::now() - cut;
  bool sessionEnded = agent.waitLine(mark, kSessionEnded, 150s - std::chrono::duration_cast<std::chrono::seconds>(controlAfter));
  auto sessionAfter = Clock::now() - cut;
  std::printf("after the cut: control connection ended %s, session WebSocket ended %s (seconds)\n",
              controlEnded ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(controlAfter).count()).c_str() : "never",
              sessionEnded ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(sessionAfter).count()).c_str() : "never");
  ASSERT_TRUE(restoreLink());
  EXPECT_TRUE(controlEnded) << "the control connection did not notice the dead path";
  EXPECT_TRUE(sessionEnded) << "the session WebSocket did not notice the dead path";
  if (!controlEnded) return;

  // The link is back: the back-off connects again and sessions work again.
  std::string oldCode = server.LastCode().first;
  ASSERT_TRUE(server.WaitHello(within(60s, keep), 2)) << "no reconnect after the link came back";
  ASSERT_TRUE(waitCode(server, oldCode));
  size_t again = agent.count();
  Viewer second(viewerURL(server));
  ASSERT_EQ(second.error(), "");
  EXPECT_TRUE(agent.waitLine(again, kSessionStarted, 20s));
  EXPECT_TRUE(second.waitFrames(1, 20s));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s AGENT-PROGRAM\n", argv[0]);
    return 2;
  }
  agentExe = argv[1];
  return RUN_ALL_TESTS();
}
