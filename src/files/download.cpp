// Sending a file to the viewer with at most kWindow bytes beyond its last
// acknowledgement in flight.
#include <vector>

#include "files/files.h"
#include "protocol/frames.h"

namespace files {

void SendFile(const base::Context& ctx, uint32_t id, OpenFile& file, const std::string& name, AckQueue& q,
              const Outbox& out, const Timer& after) {
  auto fail = [&](const std::string& text) {
    protocol::Msg m;
    m.T = "ferr";
    m.ID = id;
    m.Text = text;
    (void)out.json(m);
  };
  protocol::Msg put;
  put.T = "fput";
  put.ID = id;
  put.Name = name;
  put.Size = file.size;
  if (!out.json(put)) return;

  std::vector<char> buf(kChunk);
  int64_t sent = 0, acked = 0;
  for (;;) {
    bool eof = false;
    auto n = ReadChunk(file.file, buf, eof);
    if (!n) return fail(n.error().message());
    if (*n > 0) {
      while (sent - acked > kWindow) {
        if (auto v = q.acks.TryRecv()) {
          acked = std::max(acked, *v);
          continue;
        }
        auto [wait, stop] = after(ctx, kStall);
        auto v = q.acks.Recv(wait);
        stop();
        if (v) {
          acked = std::max(acked, *v);
          continue;
        }
        if (ctx.Done() || q.cancelled) return;
        return fail("Zeitüberschreitung");
      }
      auto chunk = protocol::EncodeChunk(id, std::string_view(buf.data(), *n));
      if (!chunk || !out.binary(*chunk)) return;
      sent += static_cast<int64_t>(*n);
    }
    if (eof) {
      protocol::Msg end;
      end.T = "fend";
      end.ID = id;
      end.Size = sent;
      (void)out.json(end);
      return;
    }
  }
}

}  // namespace files
