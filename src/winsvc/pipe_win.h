// The Windows pieces of the service pipe, for the service and its tests.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "winsvc/pipe.h"

namespace winsvc {

struct PipeTiming {
  std::wstring name = kPipeName;
  base::Duration ioLimit = std::chrono::seconds(5);  // per read or write of the server
  base::Duration createPause = std::chrono::seconds(5);
  base::Duration connectPause = std::chrono::seconds(1);
};

void serveSASWith(const base::Context& ctx, const ServiceLogPtr& log, const PipeActions& actions, const PipeTiming& timing);
base::Status sasConnect(const base::Context& ctx, HANDLE pipe, HANDLE event);
void handleSAS(HANDLE pipe, HANDLE event, const ServiceLogPtr& log, const PipeActions& actions, const PipeTiming& timing);
// Waits for a started overlapped operation; the context's end or the limit
// cancels it ("timeout"). startErr: 0 when it completed at once, else the
// start's error (ERROR_IO_PENDING: running).
base::Result<DWORD> overlappedWait(const base::Context& ctx, HANDLE h, OVERLAPPED* ov, DWORD startErr,
                                   std::optional<base::Duration> limit);
// True when the whole time passed (false: the context ended).
bool sleepCtx(const base::Context& ctx, base::Duration d);
// The facts about the process that serves the pipe on this handle: its id,
// its token user, the service's process.
base::Result<PipeServer> pipeServerOf(HANDLE pipe);
// The client's check before it speaks: pipeServerOf, then judgeServer.
base::Status checkPipeServer(HANDLE pipe);

struct PipeClient {
  std::wstring name = kPipeName;
  base::Duration connectLimit = std::chrono::seconds(2);  // for a missing or busy pipe
  base::Duration limit = std::chrono::seconds(10);        // write and read together
  std::function<base::Status(HANDLE pipe)> checkServer = checkPipeServer;
};
// One exchange as the client describes it.
base::Status pipeRequestWith(const PipeClient& client, const std::string& request);

}  // namespace winsvc
