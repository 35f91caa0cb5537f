// JSON members of the scan and deployment records, in writing order.
#pragma once

#include "netscan/records.h"
#include "protocol/json.h"

namespace netscan {

template <class V>
void jsonMembers(V& v, Request& r) {
  v.Member("cidr", r.CIDR, protocol::json::Always);
  v.Member("ports", r.Ports, protocol::json::OmitEmpty, kMaxRequestPorts);
}

template <class V>
void jsonMembers(V& v, Target& t) {
  v.Member("ip", t.IP, protocol::json::Always);
  v.Member("hostname", t.Hostname);
  v.Member("ports", t.Ports, protocol::json::Always, 65536);
  v.Member("windows", t.Windows, protocol::json::Always);
  v.Member("vendor", t.Vendor);
  v.Member("info", t.Info);
  v.Member("mac", t.MAC);
}

template <class V>
void jsonMembers(V& v, ScanRun& r) {
  v.Member("cidr", r.CIDR, protocol::json::Always);
  v.Member("state", r.State, protocol::json::Always);
  v.Member("message", r.Message);
  v.Member("technician", r.Technician);
  v.Member("started_at", r.StartedAt);
  v.Member("finished_at", r.FinishedAt);
  v.Member("scanned", r.Scanned, protocol::json::Always);
  v.Member("total", r.Total, protocol::json::Always);
  v.Member("found", r.Found, protocol::json::Always, kMaxFound);
}

template <class V>
void jsonMembers(V& v, DeployRequest& r) {
  v.Member("targets", r.Targets, protocol::json::Always, kMaxDeployTargets + 1);
  v.Member("username", r.Username, protocol::json::Always);
  v.Member("password", r.Password, protocol::json::Always);
  v.Member("command", r.Command, protocol::json::Always);
  v.Member("trust_hosts", r.TrustHosts);
}

template <class V>
void jsonMembers(V& v, DeployResult& r) {
  v.Member("target", r.Target, protocol::json::Always);
  v.Member("state", r.State, protocol::json::Always);
  v.Member("message", r.Message);
}

template <class V>
void jsonMembers(V& v, DeployRun& r) {
  v.Member("state", r.State, protocol::json::Always);
  v.Member("technician", r.Technician);
  v.Member("started_at", r.StartedAt);
  v.Member("finished_at", r.FinishedAt);
  v.Member("results", r.Results, protocol::json::Always, kMaxDeployTargets);
}

}  // namespace netscan
