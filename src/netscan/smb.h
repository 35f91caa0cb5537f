// Names of Windows computers and file servers from the start of an SMB2
// login: an SMB2 NEGOTIATE, then a SESSION_SETUP with an NTLM NEGOTIATE in
// SPNEGO. The server's NTLM challenge carries its computer name, domain and
// version; no user name or password is ever sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "netscan/parse.h"

namespace netscan {

class TCPConn;

std::string smbNegotiateRequest();                             // the 106-byte frame
std::string smbSessionSetupRequest(std::string_view token);    // frame with the token
std::string ntlmNegotiate();                                   // the 74-byte SPNEGO token
// Length announced by a 4-byte session header; false outside 64-65536.
bool smbFrameLength(std::string_view header, size_t& length);
// The names and version in an NTLM challenge anywhere in the message; ok
// when a computer name was found.
bool parseNTLMChallenge(std::string_view message, smbIdentity& out);
std::string utf16le(std::string_view bytes);

smbIdentity smbIdentify(const base::Context& ctx, const std::string& ip, uint16_t port = 445);

}  // namespace netscan
