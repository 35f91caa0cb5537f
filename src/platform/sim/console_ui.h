// A user interface on standard output for the stand-in platform: status lines
// and the session number are printed, consent is answered by a policy.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/ui.h"

namespace platform {

class ConsoleUI : public UI {
 public:
  // answer decides consent and recording prompts; absent: always decline.
  using Answer = std::function<bool(const std::string& technician, std::chrono::milliseconds)>;
  explicit ConsoleUI(Answer answer = nullptr);

  bool AskConsent(const std::string& technician, std::chrono::milliseconds timeout) override;
  bool AskRecording(const std::string& technician, std::chrono::milliseconds timeout) override;
  void OnExit(std::function<void()> callback) override;
  void Quit() override;
  base::Status Run() override;
  void SessionEnded(const std::string& sessionID) override;
  void SessionStarted(const std::string& sessionID, const std::string& technician,
                      std::function<void()> disconnect) override;
  void ShowCode(const std::string& code, SysTime expires) override;
  void ShowStatus(const std::string& text) override;

 private:
  void print(const std::string& line);
  Answer answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::function<void()> onExit_;
};

}  // namespace platform
