// JSON members of the maintenance records, in writing order. Lists are
// always written, as arrays, so the server never sees null.
#pragma once

#include "inventory/records.h"
#include "protocol/json.h"

namespace inventory {

namespace json = protocol::json;

template <class V>
void jsonMembers(V& v, OS& o) {
  v.Member("name", o.Name, json::Always);
  v.Member("version", o.Version, json::Always);
  v.Member("build", o.Build, json::Always);
  v.Member("architecture", o.Architecture, json::Always);
  v.Member("installed_at", o.InstalledAt);
  v.Member("last_boot", o.LastBoot);
  v.Member("domain", o.Domain, json::Always);
  v.Member("domain_joined", o.DomainJoined, json::Always);
}

template <class V>
void jsonMembers(V& v, Memory& m) {
  v.Member("bytes", m.Bytes, json::Always);
  v.Member("mhz", m.MHz, json::Always);
  v.Member("manufacturer", m.Manufacturer, json::Always);
}

template <class V>
void jsonMembers(V& v, GPU& g) {
  v.Member("name", g.Name, json::Always);
  v.Member("driver", g.Driver, json::Always);
  v.Member("bytes", g.Bytes, json::Always);
}

template <class V>
void jsonMembers(V& v, Hardware& h) {
  v.Member("manufacturer", h.Manufacturer, json::Always);
  v.Member("model", h.Model, json::Always);
  v.Member("serial", h.Serial, json::Always);
  v.Member("board", h.Board, json::Always);
  v.Member("bios", h.BIOS, json::Always);
  v.Member("bios_date", h.BIOSDate);
  v.Member("cpu", h.CPU, json::Always);
  v.Member("cpu_cores", h.CPUCores, json::Always);
  v.Member("cpu_threads", h.CPUThreads, json::Always);
  v.Member("cpu_mhz", h.CPUMHz, json::Always);
  v.Member("memory_bytes", h.MemoryBytes, json::Always);
  v.Member("memory", h.Memory, json::Always);
  v.Member("gpus", h.GPUs, json::Always);
}

template <class V>
void jsonMembers(V& v, Disk& d) {
  v.Member("model", d.Model, json::Always);
  v.Member("bytes", d.Bytes, json::Always);
  v.Member("type", d.Type, json::Always);
  v.Member("bus", d.Bus, json::Always);
}

template <class V>
void jsonMembers(V& v, Volume& d) {
  v.Member("drive", d.Drive, json::Always);
  v.Member("label", d.Label, json::Always);
  v.Member("file_system", d.FileSystem, json::Always);
  v.Member("bytes", d.Bytes, json::Always);
  v.Member("free_bytes", d.FreeBytes, json::Always);
}

template <class V>
void jsonMembers(V& v, Adapter& a) {
  v.Member("name", a.Name, json::Always);
  v.Member("mac", a.MAC, json::Always);
  v.Member("ips", a.IPs, json::Always);
  v.Member("gateway", a.Gateway, json::Always);
  v.Member("dhcp", a.DHCP, json::Always);
}

template <class V>
void jsonMembers(V& v, Pending& p) {
  v.Member("title", p.Title, json::Always);
  v.Member("kb", p.KB, json::Always);
  v.Member("severity", p.Severity, json::Always);
  v.Member("category", p.Category, json::Always);
  v.Member("bytes", p.Bytes, json::Always);
  v.Member("downloaded", p.Downloaded, json::Always);
}

template <class V>
void jsonMembers(V& v, Hotfix& h) {
  v.Member("id", h.ID, json::Always);
  v.Member("description", h.Description, json::Always);
  v.Member("installed_at", h.InstalledAt);
}

template <class V>
void jsonMembers(V& v, Updates& u) {
  v.Member("supported", u.Supported, json::Always);
  v.Member("error", u.Error);
  v.Member("service_state", u.ServiceState, json::Always);
  v.Member("last_search", u.LastSearch);
  v.Member("last_install", u.LastInstall);
  v.Member("reboot_required", u.RebootRequired, json::Always);
  v.Member("pending", u.Pending, json::Always);
  v.Member("hotfixes", u.Hotfixes, json::Always);
}

template <class V>
void jsonMembers(V& v, Software& s) {
  v.Member("name", s.Name, json::Always);
  v.Member("version", s.Version, json::Always);
  v.Member("publisher", s.Publisher, json::Always);
  v.Member("installed_at", s.InstalledAt);
}

template <class V>
void jsonMembers(V& v, Inventory& i) {
  v.Member("collected_at", i.CollectedAt, json::Always);
  v.Member("os", i.OS, json::Always);
  v.Member("hardware", i.Hardware, json::Always);
  v.Member("disks", i.Disks, json::Always);
  v.Member("volumes", i.Volumes, json::Always);
  v.Member("adapters", i.Adapters, json::Always);
  v.Member("updates", i.Updates, json::Always);
  v.Member("software", i.Software, json::Always);
}

template <class V>
void jsonMembers(V& v, UpdateRun& r) {
  v.Member("action", r.Action, json::Always);
  v.Member("state", r.State, json::Always);
  v.Member("message", r.Message);
  v.Member("technician", r.Technician);
  v.Member("started_at", r.StartedAt);
  v.Member("finished_at", r.FinishedAt);
  v.Member("found", r.Found, json::Always);
  v.Member("installed", r.Installed, json::Always);
  v.Member("failed", r.Failed, json::Always);
  v.Member("reboot_required", r.RebootRequired, json::Always);
  v.Member("titles", r.Titles);
}

template <class V>
void jsonMembers(V& v, event& e) {
  v.Member("state", e.State);
  v.Member("message", e.Message);
  v.Member("note", e.Note);
  v.Member("found", e.Found);
  v.Member("installed", e.Installed);
  v.Member("failed", e.Failed);
  v.Member("reboot_required", e.RebootRequired);
  v.Member("titles", e.Titles);
}

}  // namespace inventory
