// The run options of the control client, filled by each mode.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/error.h"
#include "base/log.h"
#include "inventory/inventory.h"
#include "netscan/engine.h"
#include "platform/desktop.h"
#include "platform/ui.h"

namespace client {

// Inventory collection and Windows Update runs of an installed host.
using Inventory = inventory::Provider;

// Network scans and deployments of an installed host.
using NetScan = netscan::Scanner;

struct Options {
  std::string Server;  // "http" or "https" origin, optionally with a path
  std::string Mode;    // "quicksupport" or "host"
  std::string DeviceID, Token;
  std::string HostPasswordPath;  // empty: no host password support
  std::string Version, Hostname;
  platform::DesktopPtr Desktop;  // may be absent
  platform::UIPtr UI;            // may be absent
  base::LoggerPtr Logger;        // may be absent: discard
  std::chrono::milliseconds ConsentTimeout{0};  // zero: 60 seconds
  std::shared_ptr<base::Chan<bool>> CodeRequests;  // may be absent
  std::function<base::Status()> Restart, Update;   // may be absent
  std::shared_ptr<client::Inventory> Inventory;    // may be absent
  std::shared_ptr<client::NetScan> NetScan;        // may be absent
  std::string LogPath;  // the log that "host_log" sends; empty: unsupported
  // Where the video crash guard keeps its marker files. Empty: the temporary
  // folder in quick support; in host mode the helper runs as LocalSystem in
  // the user's environment, whose temporary folder belongs to the user, so
  // there video stays off unless a folder is given.
  std::string VideoGuardDir;
  // The inventory after each connect and then periodically; zero: 20 s and
  // 6 h (tests shorten them).
  std::chrono::milliseconds InventoryDelay{0}, InventoryInterval{0};
};

}  // namespace client
