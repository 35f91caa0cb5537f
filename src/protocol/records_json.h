// JSON members of the shared records, in writing order. Included by every
// record that embeds one of them; json::Encode / json::Decode work on them
// directly.
#pragma once

#include "protocol/json.h"
#include "protocol/records.h"

namespace protocol {

// A session names a few STUN and TURN servers with a few URLs each; more
// than these mean nothing to a peer connection.
inline constexpr size_t kMaxICEServers = 8;
inline constexpr size_t kMaxICEURLs = 8;

template <class V>
void jsonMembers(V& v, ICEServer& s) {
  v.Member("urls", s.URLs, json::Always, kMaxICEURLs);
  v.Member("username", s.Username);
  v.Member("credential", s.Credential);
}

template <class V>
void jsonMembers(V& v, Monitor& m) {
  v.Member("i", m.Index, json::Always);
  v.Member("x", m.X, json::Always);
  v.Member("y", m.Y, json::Always);
  v.Member("w", m.Width, json::Always);
  v.Member("h", m.Height, json::Always);
  v.Member("primary", m.Primary);
  v.Member("name", m.Name);
}

template <class V>
void jsonMembers(V& v, Entry& e) {
  v.Member("name", e.Name, json::Always);
  v.Member("dir", e.Dir);
  v.Member("size", e.Size);
  v.Member("mtime", e.MTime);
}

template <class V>
void jsonMembers(V& v, FileOffer& f) {
  v.Member("id", f.ID, json::Always);
  v.Member("name", f.Name, json::Always);
  v.Member("size", f.Size, json::Always);
  v.Member("path", f.Path);
}

}  // namespace protocol
