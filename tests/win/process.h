// Starts a program with its standard output and error captured, for tests
// that drive the Windows executable through Wine.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // own group: kill takes its children too
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    outReader_ = std::jthread([this, fd = out[0]] { drain(fd, out_); });
    errReader_ = std::jthread([this, fd = err[0]] { drain(fd, err_); });
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      Wait();
    }
  }

  // Waits for the end; the exit status, or -1 after a signal.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!exited_) {
      int st = 0;
      waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      exited_ = true;
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
    }
    return status_;
  }

  bool Running() {
    if (pid_ <= 0 || exited_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      exited_ = true;
      return false;
    }
    return true;
  }

  // Waits until standard output contains text, or the time is up.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string Out() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu_);
      into.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::mutex mu_;
  std::string out_, err_;
  std::jthread outReader_, errReader_;
};
