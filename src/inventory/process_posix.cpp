// The scripting host on POSIX systems (the test build): its own process
// group, so that ending the context kills the script and all it started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "inventory/process.h"

extern char** environ;

namespace inventory {

namespace {

class posixProcess final : public Process {
 public:
  posixProcess(pid_t pid, int out, int err) : pid_(pid), out_(out) {
    errReader_ = std::jthread([this, err] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(err, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        err_.write(std::string_view(buf, static_cast<size_t>(n)));
      }
      ::close(err);
    });
  }

  void watch(const base::Context& ctx) {
    reg_ = ctx.OnDone([this] { kill(true); });
  }

  ~posixProcess() override {
    kill(false);
    Wait();
    ::close(out_);
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(out_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::Fail(std::string("read output: ") + std::strerror(errno));
    }
  }

  std::string Wait() override {
    std::lock_guard wait(waitMu_);
    if (!result_.empty()) return result_;
    // Wait without reaping, so the group id stays ours while stragglers are killed.
    siginfo_t info{};
    while (waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    reg_.reset();
    {
      std::lock_guard lock(mu_);
      ::kill(-pid_, SIGKILL);  // whatever the script left behind
      int st = 0;
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      if (killed_) result_ = "killed";
      else if (WIFEXITED(st)) result_ = "exit status " + std::to_string(WEXITSTATUS(st));
      else result_ = "signal " + std::to_string(WTERMSIG(st));
    }
    if (errReader_.joinable()) errReader_.join();
    return result_;
  }

  std::string ErrorOutput() const override { return err_.text(); }

 private:
  void kill(bool byContext) {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    if (byContext) killed_ = true;
    ::kill(-pid_, SIGKILL);
  }

  const pid_t pid_;
  const int out_;
  capped err_;
  std::mutex mu_;  // reaped_, killed_
  bool reaped_ = false, killed_ = false;
  std::mutex waitMu_;
  std::string result_;
  std::jthread errReader_;
  base::Registration reg_;  // last: removed first
};

}  // namespace

std::string powerShellPath() { return ""; }

base::Result<std::unique_ptr<Process>> startProcess(const base::Context& ctx, const std::string& program,
                                                    const std::vector<std::string>& args) {
  if (program.empty()) return base::Fail("no scripting host on this system");
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return base::Fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::Fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return base::Fail("start " + program + ": " + std::strerror(rc));
  }
  auto p = std::make_unique<posixProcess>(pid, out[0], err[0]);
  p->watch(ctx);
  return std::unique_ptr<Process>(std::move(p));
}

}  // namespace inventory
