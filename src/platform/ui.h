// The user interface as the agent's logic sees it. Every operation is safe to
// call from any thread; the implementation owns its windows on one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace platform {

using SysTime = std::chrono::system_clock::time_point;

class UI {
 public:
  virtual ~UI() = default;
  // Ask the local user; false when declined or when timeout passes.
  virtual bool AskConsent(const std::string& technician, std::chrono::milliseconds timeout) = 0;
  virtual bool AskRecording(const std::string& technician, std::chrono::milliseconds timeout) = 0;
  // Runs when the user closes the main window; a later call replaces it.
  virtual void OnExit(std::function<void()> callback) = 0;
  // Asks Run to end; returns at once.
  virtual void Quit() = 0;
  // Runs the user interface on the calling thread until it ends.
  virtual base::Status Run() = 0;
  virtual void SessionEnded(const std::string& sessionID) = 0;
  virtual void SessionStarted(const std::string& sessionID, const std::string& technician,
                              std::function<void()> disconnect) = 0;
  // An empty code clears the number; an expiry of zero (time_since_epoch 0) means none.
  virtual void ShowCode(const std::string& code, SysTime expires) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
};

// Offered by user interfaces that can show the self-update state.
class UpdateDisplay {
 public:
  virtual ~UpdateDisplay() = default;
  virtual void ShowUpdate(const std::string& summary, const std::string& detail) = 0;
};

// What the host settings window and the tray menu may trigger; each may be absent.
struct HostActions {
  // Not an action: the registered device id, shown in the settings window
  // and the tray tooltip so that the person at the computer can read it out.
  std::string DeviceID;
  std::function<base::Status()> ConfigurePassword;
  std::function<base::Status()> ConfigureAccess;
  std::function<base::Status()> OpenWebsite;
  std::function<base::Status()> CheckUpdate;
  std::function<base::Status(bool want)> RequestCode;
  std::function<base::Result<std::string>(std::function<void(const std::string&)> progress)> LinkTenant;
};

using UIPtr = std::shared_ptr<UI>;

// The user interface of a mode ("quicksupport" or "host"); logger may be absent.
base::Result<UIPtr> NewUI(const std::string& mode, base::LoggerPtr logger, HostActions actions);

}  // namespace platform
