/*
 * Prints German status lines to standard output and lets a callback decide prompts. Run blocks its
 * thread until Quit sets quit_, and the wait releases mu_, so other threads can go on printing
 * meanwhile. Printing takes the same mutex, which keeps each line whole.
 */
#include "platform/sim/console_ui.h"

#include <cstdio>
#include <ctime>

#include "base/log.h"

namespace platform {

ConsoleUI::ConsoleUI(Answer answer) : answer_(std::move(answer)) {}

bool ConsoleUI::AskConsent(const std::string& technician, std::chrono::milliseconds timeout) {
  // An empty answer_ ends the test here and counts as a refusal; calling it would throw
  // std::bad_function_call.
  bool ok = answer_ && answer_(technician, timeout);
  print("Zugriff durch " + technician + (ok ? ": erlaubt" : ": abgelehnt"));
  return ok;
}

bool ConsoleUI::AskRecording(const std::string& technician, std::chrono::milliseconds timeout) {
  return answer_ && answer_(technician, timeout);
}

void ConsoleUI::OnExit(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onExit_ = std::move(callback);
}

void ConsoleUI::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

base::Status ConsoleUI::Run() {
  std::unique_lock lock(mu_);
  // The condition is tested before the first wait, so a Quit that came before Run still ends it at
  // once.
  cv_.wait(lock, [&] { return quit_; });
  return {};
}

void ConsoleUI::SessionEnded(const std::string& sessionID) { print("Sitzung beendet"); }

void ConsoleUI::SessionStarted(const std::string& sessionID, const std::string& technician,
                               std::function<void()>) {
  print("Sitzung mit " + technician);
}

void ConsoleUI::ShowCode(const std::string& code, SysTime expires) {
  if (code.empty()) {
    print("Keine Sitzungsnummer");
    return;
  }
  std::string line = "Sitzungsnummer: " + code;
  // A time of exactly the epoch means no expiry is known, and the suffix is left off.
  if (expires.time_since_epoch().count() != 0) {
    std::string hhmm = base::LocalTime(std::chrono::system_clock::to_time_t(expires), "%H:%M");
    line += " (gültig bis " + hhmm + " Uhr)";
  }
  print(line);
}

void ConsoleUI::ShowStatus(const std::string& text) { print(text); }

void ConsoleUI::print(const std::string& line) {
  std::lock_guard lock(mu_);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace platform
