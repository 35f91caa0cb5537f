// The JSON members of the Control record, in writing order, for json::Encode
// and json::Decode of the whole record.
#pragma once

#include "protocol/control.h"
#include "protocol/records_json.h"

namespace protocol {

template <class V>
void jsonMembers(V& v, Control& c) {
  v.Member("type", c.Type, json::Always);
  v.Member("mode", c.Mode);
  v.Member("version", c.Version);
  v.Member("hostname", c.Hostname);
  v.Member("os", c.OS);
  v.Member("user", c.User);
  v.Member("device_id", c.DeviceID);
  v.Member("token", c.Token);
  v.Member("host_auth", c.HostAuth);
  v.Member("multi_session", c.MultiSession);
  v.Member("can_restart", c.CanRestart);
  v.Member("can_update", c.CanUpdate);
  v.Member("can_inventory", c.CanInventory);
  v.Member("can_winupdate", c.CanWinUpdate);
  v.Member("can_set_password", c.CanSetPassword);
  v.Member("can_netscan", c.CanNetScan);
  v.Member("can_log", c.CanLog);
  v.Member("action", c.Action);
  v.Raw("data", c.Data);
  v.Member("request_id", c.RequestID);
  v.Member("password", c.Password);
  v.Member("code", c.Code);
  v.Member("expires", c.Expires);
  v.Member("sid", c.SessionID);
  v.Member("key", c.SessionKey);
  v.Member("technician", c.Technician);
  v.Member("consent", c.Consent);
  v.Member("accept", c.Accept);
  v.Member("ice", c.ICE, json::OmitEmpty, kMaxICEServers);
  v.Member("max_file", c.MaxFile);
  v.Member("message", c.Message);
}

}  // namespace protocol
