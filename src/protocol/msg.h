// The session's one JSON message record: one object per text message on the
// session WebSocket or the data channel. "t" is always written; every other
// member is left out when empty, so a pointer at 0.0 arrives without "x".
// Reading ignores unknown members, matches names case-insensitively and
// discards a message whose members have the wrong types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/records.h"

namespace protocol {

struct Msg {
  std::string T;        // "t": message type
  int64_t I = 0;        // "i": monitor index
  double X = 0;         // "x": pointer position, 0.0 left to 1.0 right
  double Y = 0;         // "y": pointer position, 0.0 top to 1.0 bottom
  int64_t B = 0;        // "b": mouse button, 0 left, 1 middle, 2 right
  bool D = false;       // "d": down / full refresh / lock screen / recording allowed
  int64_t DX = 0;       // "dx": horizontal wheel delta
  int64_t DY = 0;       // "dy": vertical wheel delta
  std::string Code;     // "code": key name
  int64_t Q = 0;        // "q": image quality
  int64_t FPS = 0;      // "fps"
  std::string Codec;    // "codec": "h264" or "tiles"
  int64_t Kbps = 0;     // "kbps"
  int64_t W = 0;        // "w": video width
  int64_t H = 0;        // "h": video height
  uint32_t Seq = 0;     // "seq": frame sequence number, clipboard batch number
  std::string Text;     // "text"
  uint32_t ID = 0;      // "id": transfer id or drag request id
  std::string Name;     // "name": file name without folder
  int64_t Size = 0;     // "size"
  bool Clip = false;    // "clip": the file belongs to a clipboard paste
  std::string Path;     // "path": absolute path on this computer
  std::vector<Entry> Entries;      // "entries"
  std::vector<FileOffer> Files;    // "files"
  std::vector<Monitor> Monitors;   // "monitors"
  std::string Hostname;  // "hostname"
  std::string User;      // "user"
  std::string Mode;      // "mode"
  std::string Version;   // "version"
  std::string SDP;       // "sdp"
  // "candidate": an ICE candidate-init object ("candidate", "sdpMid",
  // "sdpMLineIndex", "usernameFragment") as compact JSON text. Empty text
  // means none; text that is not a JSON object is left out when writing.
  std::string Candidate;
  std::vector<ICEServer> ICE;  // "ice" (not used by the agent)
  int64_t MaxFile = 0;         // "max_file" (not used by the agent)
  std::string Technician;      // "technician" (not used by the agent)
  // "caps": capability flags or display options; written whole, false
  // values included.
  std::map<std::string, bool> Caps;

  bool operator==(const Msg&) const = default;
};

std::string EncodeMsg(const Msg& m);
// Reads a message from the viewer: "t", then only the members the agent
// reads for that type (none for types it does not take); the others are
// skipped unread. Fails on text that is not one JSON object and when a member
// that is read has the wrong type or more than a few "caps". The whole
// record, for tests and tools, is json::Decode<Msg>.
base::Result<Msg> DecodeMsg(std::string_view json);

}  // namespace protocol
