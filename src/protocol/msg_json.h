// The JSON members of the Msg record, in writing order, for json::Encode
// and json::Decode of the whole record.
#pragma once

#include "protocol/msg.h"
#include "protocol/records_json.h"

namespace protocol {

// "display" reads two of the options; a hello carries seven capabilities.
inline constexpr size_t kMaxCaps = 16;

template <class V>
void jsonMembers(V& v, Msg& m) {
  v.Member("t", m.T, json::Always);
  v.Member("i", m.I);
  v.Member("x", m.X);
  v.Member("y", m.Y);
  v.Member("b", m.B);
  v.Member("d", m.D);
  v.Member("dx", m.DX);
  v.Member("dy", m.DY);
  v.Member("code", m.Code);
  v.Member("q", m.Q);
  v.Member("fps", m.FPS);
  v.Member("codec", m.Codec);
  v.Member("kbps", m.Kbps);
  v.Member("w", m.W);
  v.Member("h", m.H);
  v.Member("seq", m.Seq);
  v.Member("text", m.Text);
  v.Member("id", m.ID);
  v.Member("name", m.Name);
  v.Member("size", m.Size);
  v.Member("clip", m.Clip);
  v.Member("path", m.Path);
  v.Member("entries", m.Entries);
  v.Member("files", m.Files);
  v.Member("monitors", m.Monitors);
  v.Member("hostname", m.Hostname);
  v.Member("user", m.User);
  v.Member("mode", m.Mode);
  v.Member("version", m.Version);
  v.Member("sdp", m.SDP);
  v.RawObject("candidate", m.Candidate);
  v.Member("ice", m.ICE, json::OmitEmpty, kMaxICEServers);
  v.Member("max_file", m.MaxFile);
  v.Member("technician", m.Technician);
  v.Member("caps", m.Caps, json::OmitEmpty, kMaxCaps);
}

}  // namespace protocol
