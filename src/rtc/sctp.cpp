/*
 * Runs one usrsctp association whose packets travel through functions instead of a network socket.
 * Packets enter at Input; usrsctp then signals onUpcall, which posts service to the loop thread,
 * where readAll rebuilds messages and raises events and flushLocked retries queued sends. Send
 * writes directly when nothing is queued and keeps the rest for that retry. Under sendMu_, closed_
 * turns senders and waiters away, while ended_ stops the reading side on the loop thread. Start
 * follows New, and Close tears down in a fixed order so that the final ABORT still gets out.
 */
#include "rtc/sctp.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "rtc/errors.h"
#include "rtc/loop.h"
#include "rtc/usrsctp_api.h"

namespace rtc {

namespace {

// A message goes to usrsctp in pieces of this size (explicit end of record),
// so that a large message never needs the whole send buffer at once.
constexpr size_t kChunk = 64 * 1024;
// Room in usrsctp's own buffers: enough to keep a fast path busy, small
// enough that BufferedAmount tells the truth about what waits.
constexpr int kSendBuffer = 256 * 1024;
constexpr int kReceiveBuffer = 1024 * 1024;
// Incoming messages larger than we advertise are dropped.
constexpr size_t kMaxIncoming = 262144;
constexpr uint16_t kStreams = 1024;
// Stays fixed for the association, since Start turns path MTU discovery off.
constexpr uint32_t kMTU = 1200;

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t swap32(uint32_t v) {
  return v >> 24 | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | v << 24;
}
// usrsctp keeps ports and PPIDs in network byte order.
bool littleEndian() {
  uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}
// Swapping is its own inverse, so these two convert in both directions. On a little-endian machine
// port 5000 (0x1388) becomes 0x8813, and PPID 51 becomes 0x33000000.
uint16_t net16(uint16_t v) { return littleEndian() ? swap16(v) : v; }
uint32_t net32(uint32_t v) { return littleEndian() ? swap32(v) : v; }

bool wouldBlock(int e) { return e == EWOULDBLOCK || e == EAGAIN; }

std::string errnoText(std::string_view what, int e) { return std::string(what) + ": " + std::strerror(e); }

// AF_CONN addresses are ids, looked up here, so that a packet for an
// association being torn down finds nothing rather than a freed object.
std::mutex gRegistryMu;
// Holds weak pointers, so an entry does not keep its transport alive.
std::map<uintptr_t, std::weak_ptr<SctpTransport>> gRegistry;
// Starts at 1, so the first transport does not get a null address. Counting up rather than reusing
// ids keeps a late packet for an old association from reaching a newer one.
std::atomic<uintptr_t> gNextID{1};

// The returned shared_ptr keeps the transport alive for the caller's whole use of it. Null means
// an unknown id or a transport whose last owner has gone.
std::shared_ptr<SctpTransport> find(void* addr) {
  std::lock_guard lock(gRegistryMu);
  auto it = gRegistry.find(reinterpret_cast<uintptr_t>(addr));
  return it == gRegistry.end() ? nullptr : it->second.lock();
}

// usrsctp answers the SCTP_GET_SNDBUF_USE query of the stack it comes from
// (bytes the association holds: queued, in flight and not yet acknowledged)
// though its header leaves the query out.
constexpr int kGetSendBufferUse = 0x00001101;
struct sendBufferUse {
  sctp_assoc_t assoc;
  uint32_t sendBuffer;
  uint32_t receiveBuffer;
};

// Passes the value's own size, so T must be exactly the type usrsctp expects for the option.
template <typename T>
int setOption(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, static_cast<socklen_t>(sizeof value));
}

}  // namespace

// Shared ownership from the start is required: scheduleService calls weak_from_this. The id is
// registered before the caller can run Start, so the first outgoing packet already finds its
// transport.
std::shared_ptr<SctpTransport> SctpTransport::New(Loop& loop, base::LoggerPtr log, Events events,
                                                  std::function<void(std::string_view)> output) {
  std::shared_ptr<SctpTransport> t(new SctpTransport(loop, std::move(log), std::move(events), std::move(output)));
  std::lock_guard lock(gRegistryMu);
  gRegistry[t->id_] = t;
  return t;
}

SctpTransport::SctpTransport(Loop& loop, base::LoggerPtr log, Events events,
                             std::function<void(std::string_view)> output)
    : loop_(loop),
      log_(std::move(log)),
      events_(std::move(events)),
      id_(gNextID.fetch_add(1)),
      output_(std::move(output)),
      readBuf_(kChunk) {}

// Takes gRegistryMu, so the last reference must not be dropped while that mutex is held.
SctpTransport::~SctpTransport() {
  std::lock_guard lock(gRegistryMu);
  gRegistry.erase(id_);
}

// Holds outMu_ during the call, which lets Close wait for a packet in progress before it clears
// output_. The output function must therefore not call Close. A packet for an id no longer found
// is dropped, and usrsctp is still told 0.
int SctpTransport::Output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  if (auto t = find(addr)) {
    std::lock_guard lock(t->outMu_);
    if (t->output_) t->output_(std::string_view(static_cast<const char*>(buffer), length));
  }
  return 0;
}

void SctpTransport::onUpcall(struct socket*, void* arg, int) {
  if (auto t = find(arg)) t->scheduleService();
}

// Success means only that the handshake is under way. After a failure, whatever was opened stays
// recorded in sock_ and registered_, where Close finds it.
base::Status SctpTransport::Start(uint16_t localPort, uint16_t remotePort) {
  void* addr = reinterpret_cast<void*>(id_);
  usrsctp_register_address(addr);
  registered_ = true;
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!sock_) return base::Fail(errnoText("sctp socket", errno));
  usrsctp_set_upcall(sock_, &SctpTransport::onUpcall, addr);
  // readAll relies on this to stop when nothing is left to read, and Send must not block while it
  // holds sendMu_.
  usrsctp_set_non_blocking(sock_, 1);

  struct linger abortOnClose {};
  abortOnClose.l_onoff = 1;
  abortOnClose.l_linger = 0;
  int on = 1;
  sctp_assoc_value resets{};
  // No association exists yet, so this and the settings below apply to the one that connect will
  // create.
  resets.assoc_id = SCTP_FUTURE_ASSOC;
  resets.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = kMTU;
  struct Option {
    const char* name;
    int result;
  };
  const Option options[] = {
      {"SO_LINGER", setOption(sock_, SOL_SOCKET, SO_LINGER, abortOnClose)},
      {"SO_SNDBUF", setOption(sock_, SOL_SOCKET, SO_SNDBUF, kSendBuffer)},
      {"SO_RCVBUF", setOption(sock_, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer)},
      {"SCTP_NODELAY", setOption(sock_, IPPROTO_SCTP, SCTP_NODELAY, on)},
      {"SCTP_EXPLICIT_EOR", setOption(sock_, IPPROTO_SCTP, SCTP_EXPLICIT_EOR, on)},
      {"SCTP_RECVRCVINFO", setOption(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on)},
      {"SCTP_ENABLE_STREAM_RESET", setOption(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, resets)},
      {"SCTP_INITMSG", setOption(sock_, IPPROTO_SCTP, SCTP_INITMSG, init)},
      {"SCTP_PEER_ADDR_PARAMS", setOption(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path)},
  };
  for (const auto& o : options) {
    if (o.result < 0) return base::Fail(errnoText(std::string("sctp option ") + o.name, errno));
  }
  // readAll receives these as notifications among the data: the first type leads to end, the
  // second to the streamReset event.
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_FUTURE_ASSOC;
    ev.se_type = type;
    ev.se_on = 1;
    if (setOption(sock_, IPPROTO_SCTP, SCTP_EVENT, ev) < 0) return base::Fail(errnoText("sctp events", errno));
  }

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = net16(localPort);
  local.sconn_addr = addr;
  if (usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    return base::Fail(errnoText("sctp bind", errno));
  }
  // Both ends carry our own id as address and differ only in port. usrsctp hands this id to
  // Output, and Input passes it back to select the association.
  sockaddr_conn remote = local;
  remote.sconn_port = net16(remotePort);
  // On a non-blocking socket EINPROGRESS is the normal result while the handshake runs.
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0 && errno != EINPROGRESS) {
    return base::Fail(errnoText("sctp connect", errno));
  }
  return {};
}

// Ignored before Start has made the socket and after Close has dropped it.
void SctpTransport::Input(std::string_view packet) {
  if (!sock_) return;
  usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
}

// Merges bursts: three upcalls before service runs cause a single Post. The weak pointer lets the
// transport go away while the work is still waiting.
void SctpTransport::scheduleService() {
  {
    std::lock_guard lock(scheduleMu_);
    if (serviceScheduled_) return;
    serviceScheduled_ = true;
  }
  // usrsctp calls the upcall with its locks held: read and write later, on
  // the loop thread.
  loop_.Post([weak = weak_from_this()] {
    if (auto t = weak.lock()) t->service();
  });
}

void SctpTransport::service() {
  {
    std::lock_guard lock(scheduleMu_);
    // Cleared before the work, so that an upcall arriving during readAll posts another round.
    // Clearing it afterwards could lose that signal.
    serviceScheduled_ = false;
  }
  // Runs without sendMu_, because event handlers may call Send, which takes it.
  readAll();
  std::lock_guard lock(sendMu_);
  if (!closed_) flushLocked();
}

void SctpTransport::readAll() {
  // Checked again for each read, since an event handler may have paused reading or closed the
  // transport in the meantime.
  while (sock_ && !paused_ && !ended_) {
    sockaddr_conn from{};
    socklen_t fromLen = sizeof from;
    sctp_rcvinfo info{};
    socklen_t infoLen = sizeof info;
    unsigned int infoType = 0;
    int flags = 0;
    ssize_t n = usrsctp_recvv(sock_, readBuf_.data(), readBuf_.size(), reinterpret_cast<sockaddr*>(&from), &fromLen,
                              &info, &infoLen, &infoType, &flags);
    if (n < 0) {
      // Nothing more for now, or not connected yet; a later upcall brings us back.
      if (wouldBlock(errno) || errno == ENOTCONN) return;
      log_->Log(errnoText("webrtc: sctp receive", errno));
      end(true);
      return;
    }
    if (n == 0) {  // the peer shut the association down
      end(false);
      return;
    }
    if (flags & MSG_NOTIFICATION) {
      // A notification can also arrive in pieces and is interpreted only once MSG_EOR marks its
      // end.
      partialNotification_.append(readBuf_.data(), static_cast<size_t>(n));
      if (flags & MSG_EOR) {
        std::string note = std::move(partialNotification_);
        partialNotification_.clear();
        notification(note);
      }
      continue;
    }
    if (infoType != SCTP_RECVV_RCVINFO) continue;
    uint16_t stream = info.rcv_sid;
    std::string& msg = partial_[stream];
    // Stops growing once past the limit, so a partial message holds at most 262144 + 65536 bytes.
    // A message of 400000 bytes read in full 65536-byte pieces stops at 327680; the rest is still
    // read, to find the record's end, and the message is then dropped below.
    if (msg.size() <= kMaxIncoming) msg.append(readBuf_.data(), static_cast<size_t>(n));
    if (!(flags & MSG_EOR)) continue;
    std::string whole = std::move(msg);
    // Removed before the event, so the next message on this stream starts empty; msg dangles from
    // here on.
    partial_.erase(stream);
    if (whole.size() > kMaxIncoming) {
      log_->Log("webrtc: dropped a message over " + std::to_string(kMaxIncoming) + " bytes");
      continue;
    }
    events_.message(stream, net32(info.rcv_ppid), std::move(whole));
  }
}

void SctpTransport::notification(const std::string& note) {
  // The type can be read only if the whole common header is present.
  if (note.size() < sizeof(sctp_notification::sn_header)) return;
  const auto* n = reinterpret_cast<const sctp_notification*>(note.data());
  switch (n->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      switch (n->sn_assoc_change.sac_state) {
        case SCTP_COMM_LOST:
          // usrsctp attaches the ABORT chunk only when the peer sent one
          // (a browser closing its peer connection); otherwise we gave up.
          end(n->sn_assoc_change.sac_length <= sizeof(sctp_assoc_change));
          break;
        case SCTP_CANT_STR_ASSOC:
          end(true);
          break;
        case SCTP_SHUTDOWN_COMP:
          end(false);
          break;
        default:
          break;
      }
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& r = n->sn_strreset_event;
      // Our own outgoing resets are reported by the same notification; only the peer's count here.
      if (!(r.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
      if (r.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) break;
      // The list is read only within the bytes received. Its length follows from the total: 4
      // bytes past the fixed part are two stream ids.
      if (r.strreset_length < sizeof(sctp_stream_reset_event) || r.strreset_length > note.size()) break;
      size_t count = (r.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
      for (size_t i = 0; i < count; ++i) events_.streamReset(r.strreset_stream_list[i]);
      break;
    }
    default:
      break;
  }
}

// Acts once, whichever of a read error, end of file or notification comes first. Senders and
// waiters are turned away before the event goes out, and sendMu_ is released by then, so the
// handler may call back into the transport.
void SctpTransport::end(bool failed) {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(sendMu_);
    closed_ = true;
    queue_.clear();
    buffered_.clear();
    sendCv_.notify_all();
  }
  events_.ended(failed);
}

// Success means accepted, not delivered. If usrsctp takes 196608 bytes of a 300000-byte message,
// the other 103392 are copied to the queue and added to buffered_, and service sends them later.
base::Status SctpTransport::Send(uint16_t stream, uint32_t ppid, std::string_view data) {
  // An empty message travels as one byte under its own PPID.
  std::string_view payload = data.empty() ? std::string_view("\0", 1) : data;
  std::lock_guard lock(sendMu_);
  if (closed_) return base::Fail(ErrClosed);
  Pending p{stream, ppid, {}, 0};
  // With anything queued, this message must line up behind it: order is kept, and the pieces of
  // two messages never mix before an end of record.
  if (queue_.empty()) {
    // Straight from the caller's bytes; only a rest that does not fit now is copied.
    Pending direct{stream, ppid, {}, 0};
    if (!sendSomeLocked(direct, payload)) {
      // The association went away before we read its notification.
      if (errno == ENOENT || errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN) return base::Fail(ErrClosed);
      return base::Fail(errnoText("sctp send", errno));
    }
    if (direct.offset == payload.size()) return {};
    payload.remove_prefix(direct.offset);
  }
  p.data.assign(payload);
  buffered_[stream] += p.data.size();
  queue_.push_back(std::move(p));
  return {};
}

// Returns true when all is sent or the buffer is full, which callers tell apart by p.offset; false
// is a real error with errno still set. For 150000 bytes the pieces are 65536, 65536 and 18928,
// and only the last carries SCTP_EOR.
bool SctpTransport::sendSomeLocked(Pending& p, std::string_view data) {
  while (p.offset < data.size()) {
    size_t n = std::min(kChunk, data.size() - p.offset);
    bool last = p.offset + n == data.size();
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = p.stream;
    spa.sendv_sndinfo.snd_ppid = net32(p.ppid);
    spa.sendv_sndinfo.snd_flags = last ? SCTP_EOR : 0;
    ssize_t r = usrsctp_sendv(sock_, data.data() + p.offset, n, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (r < 0) return wouldBlock(errno);
    // From now on heldLocked counts the association's pool for this stream.
    if (r > 0) sent_.insert(p.stream);
    p.offset += static_cast<size_t>(r);
    if (static_cast<size_t>(r) < n) return true;  // the buffer is full
  }
  return true;
}

// Sends from the front only and stops at the first message that does not fit completely. A message
// that fails outright is dropped with its remaining bytes taken off the count, and the next one is
// tried.
void SctpTransport::flushLocked() {
  while (!queue_.empty()) {
    Pending& p = queue_.front();
    size_t before = p.offset;
    bool ok = sendSomeLocked(p, p.data);
    size_t& buffered = buffered_[p.stream];
    buffered -= p.offset - before;
    if (!ok) {
      log_->Log(errnoText("webrtc: sctp send", errno));
      buffered -= p.data.size() - p.offset;
    } else if (p.offset < p.data.size()) {
      break;  // wait for room
    }
    // Copied because pop_front destroys p.
    uint16_t stream = p.stream;
    queue_.pop_front();
    // Entries never stay at zero, so being present in buffered_ means that data is queued;
    // ResetStream depends on this. When the stream's last message is out, a reset that waited for
    // it follows.
    if (buffered_[stream] == 0) {
      buffered_.erase(stream);
      if (resetWhenFlushed_.erase(stream)) resetLocked(stream);
    }
  }
  sendCv_.notify_all();
}

// The number covers the whole association, not just this stream. A stream that has sent nothing
// reports 0, as does a failed query.
size_t SctpTransport::heldLocked(uint16_t stream) const {
  if (closed_ || !sock_ || !sent_.count(stream)) return 0;
  sendBufferUse use{};
  socklen_t len = sizeof use;
  if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, kGetSendBufferUse, &use, &len) < 0) return 0;
  return use.sendBuffer;
}

// With 10000 bytes queued here and 200000 in usrsctp's pool the result is 210000.
size_t SctpTransport::bufferedLocked(uint16_t stream) const {
  auto it = buffered_.find(stream);
  return (it == buffered_.end() ? 0 : it->second) + heldLocked(stream);
}

size_t SctpTransport::Buffered(uint16_t stream) const {
  std::lock_guard lock(sendMu_);
  return bufferedLocked(stream);
}

// gone runs with sendMu_ held, so it must not call Send, Buffered, Wake or anything else that
// takes this mutex. As reg is declared before lock, it is destroyed after the mutex is released,
// and a Wake in progress can finish.
base::Status SctpTransport::WaitBuffered(const base::Context& ctx, uint16_t stream, size_t limit,
                                         const std::function<bool()>& gone) {
  auto reg = ctx.OnDone([this] { Wake(); });  // before the lock: may run at once
  std::unique_lock lock(sendMu_);
  // usrsctp frees what the peer acknowledges without telling us: look again
  // every 10 ms besides every wake.
  while (!(ctx.Done() || closed_ || gone() || bufferedLocked(stream) <= limit)) {
    sendCv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  // An ended context takes precedence, even if the level has dropped to the limit as well.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (closed_ || gone()) return base::Fail(ErrChannelClosed);
  return {};
}

void SctpTransport::Wake() {
  // Taking the mutex keeps the notification from falling between a waiter's check and its sleep.
  std::lock_guard lock(sendMu_);
  sendCv_.notify_all();
}

// A reset while data is still queued is only noted, and flushLocked carries it out. Repeated
// requests in that time collapse into one.
void SctpTransport::ResetStream(uint16_t stream) {
  std::lock_guard lock(sendMu_);
  if (closed_) return;
  if (buffered_.count(stream)) {
    resetWhenFlushed_.insert(stream);
  } else {
    resetLocked(stream);
  }
}

void SctpTransport::resetLocked(uint16_t stream) {
  // Room for the header and one stream id, rounded up to whole 16-bit units: with an 8-byte
  // header, (8 + 2 + 1) / 2 = 5 units, or 10 bytes.
  std::vector<uint16_t> buf((sizeof(sctp_reset_streams) + sizeof(uint16_t) + 1) / sizeof(uint16_t));
  auto* r = reinterpret_cast<sctp_reset_streams*>(buf.data());
  r->srs_assoc_id = SCTP_ALL_ASSOC;
  r->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  r->srs_number_streams = 1;
  r->srs_stream_list[0] = stream;
  socklen_t len = static_cast<socklen_t>(sizeof(sctp_reset_streams) + sizeof(uint16_t));
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, r, len) < 0) {
    log_->Log(errnoText("webrtc: sctp reset stream " + std::to_string(stream), errno));
  }
}

void SctpTransport::SetReadPaused(bool paused) {
  paused_ = paused;
  // Data that arrived during the pause may bring no new upcall, so resuming schedules a read
  // itself.
  if (!paused) scheduleService();
}

// sendMu_ is released before usrsctp_close, which calls back into Output. A second call finds
// sock_ null and registered_ false and repeats none of the teardown.
void SctpTransport::Close() {
  {
    std::lock_guard lock(sendMu_);
    closed_ = true;
    queue_.clear();
    buffered_.clear();
    resetWhenFlushed_.clear();
    sendCv_.notify_all();
  }
  // Set here without calling end, so closing from our side raises no ended event.
  ended_ = true;
  if (sock_) {
    // Detached first, so that closing the socket schedules no further service.
    usrsctp_set_upcall(sock_, nullptr, nullptr);
    usrsctp_close(sock_);  // with SO_LINGER 0: an ABORT, sent through output_
    sock_ = nullptr;
  }
  if (registered_) usrsctp_deregister_address(reinterpret_cast<void*>(id_));
  registered_ = false;
  // Comes last because the ABORT needs output_. Taking the mutex waits for a call still running on
  // another thread; later packets find the function empty.
  std::lock_guard lock(outMu_);
  output_ = nullptr;
}

}  // namespace rtc
