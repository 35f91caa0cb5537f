// The records of an installed host's maintenance work: the inventory
// document and the Windows Update run, with the script's progress event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inventory {

struct OS {
  std::string Name, Version, Build, Architecture;
  int64_t InstalledAt = 0;  // Unix seconds
  int64_t LastBoot = 0;     // Unix seconds
  std::string Domain;
  bool DomainJoined = false;
  bool operator==(const OS&) const = default;
};

struct Memory {
  int64_t Bytes = 0;
  int MHz = 0;
  std::string Manufacturer;
  bool operator==(const Memory&) const = default;
};

struct GPU {
  std::string Name, Driver;
  int64_t Bytes = 0;
  bool operator==(const GPU&) const = default;
};

struct Hardware {
  std::string Manufacturer, Model, Serial, Board, BIOS;
  int64_t BIOSDate = 0;  // Unix seconds
  std::string CPU;
  int CPUCores = 0, CPUThreads = 0, CPUMHz = 0;
  int64_t MemoryBytes = 0;
  std::vector<inventory::Memory> Memory;
  std::vector<GPU> GPUs;
  bool operator==(const Hardware&) const = default;
};

struct Disk {
  std::string Model;
  int64_t Bytes = 0;
  std::string Type, Bus;
  bool operator==(const Disk&) const = default;
};

struct Volume {
  std::string Drive, Label, FileSystem;
  int64_t Bytes = 0, FreeBytes = 0;
  bool operator==(const Volume&) const = default;
};

struct Adapter {
  std::string Name, MAC;
  std::vector<std::string> IPs;
  std::string Gateway;
  bool DHCP = false;
  bool operator==(const Adapter&) const = default;
};

// One update not yet installed.
struct Pending {
  std::string Title, KB, Severity, Category;
  int64_t Bytes = 0;
  bool Downloaded = false;
  bool operator==(const Pending&) const = default;
};

struct Hotfix {
  std::string ID, Description;
  int64_t InstalledAt = 0;  // Unix seconds
  bool operator==(const Hotfix&) const = default;
};

struct Updates {
  bool Supported = false;
  std::string Error;
  std::string ServiceState;
  int64_t LastSearch = 0, LastInstall = 0;  // Unix seconds
  bool RebootRequired = false;
  std::vector<inventory::Pending> Pending;
  std::vector<Hotfix> Hotfixes;
  bool operator==(const Updates&) const = default;
};

struct Software {
  std::string Name, Version, Publisher;
  std::string InstalledAt;  // "YYYY-MM-DD" or empty
  bool operator==(const Software&) const = default;
};

// The inventory document sent to the server.
struct Inventory {
  int64_t CollectedAt = 0;  // the agent leaves it 0
  inventory::OS OS;
  inventory::Hardware Hardware;
  std::vector<Disk> Disks;
  std::vector<Volume> Volumes;
  std::vector<Adapter> Adapters;
  inventory::Updates Updates;
  std::vector<inventory::Software> Software;
  bool operator==(const Inventory&) const = default;
};

// A Windows Update run.
struct UpdateRun {
  std::string Action;  // "search" or "install"
  std::string State;   // "searching", "downloading", "installing", "done", "failed"
  std::string Message;
  std::string Technician;
  int64_t StartedAt = 0, FinishedAt = 0;  // Unix seconds
  int Found = 0, Installed = 0, Failed = 0;
  bool RebootRequired = false;
  std::vector<std::string> Titles;
  bool operator==(const UpdateRun&) const = default;
};

// One line of the Windows Update script's output.
struct event {
  std::string State, Message, Note;
  int Found = 0, Installed = 0, Failed = 0;
  bool RebootRequired = false;
  std::vector<std::string> Titles;
};

}  // namespace inventory
