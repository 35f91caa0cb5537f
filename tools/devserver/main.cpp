// The dev server as a program, for the demo and for trying the agent by hand:
//   devserver [--listen 127.0.0.1:8080] [--cert FILE --key FILE] [--viewer DIR]
//             [--device ID:TOKEN]... [--ice URL[,USER,CREDENTIAL]]... [--max-file BYTES]
//             [--relay-log FILE] [--registration-key KEY]...
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devserver/devserver.h"
#include "devserver/relay_flags.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: devserver [--listen HOST:PORT] [--cert FILE --key FILE] [--viewer DIR] "
               "[--device ID:TOKEN]... [--ice URL[,USER,CREDENTIAL]]... [--max-file BYTES] "
               "[--relay-log FILE] [--registration-key KEY]...\n");
}

// Fills opts from the command line; false after printing what is wrong.
bool parseFlags(int argc, char** argv, devserver::Options& opts, std::vector<std::string>& registrationKeys) {
  std::string listen = "127.0.0.1:8080";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    auto next = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devserver: flag %s needs a value\n", arg.c_str());
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg == "--listen") {
      if (!next()) return false;
      listen = value;
    } else if (arg == "--cert") {
      if (!next()) return false;
      opts.certFile = value;
    } else if (arg == "--key") {
      if (!next()) return false;
      opts.keyFile = value;
    } else if (arg == "--viewer") {
      if (!next()) return false;
      opts.viewerDir = value;
    } else if (arg == "--device") {
      if (!next()) return false;
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) {
        std::fprintf(stderr, "devserver: --device wants ID:TOKEN\n");
        return false;
      }
      opts.devices.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--registration-key") {
      // A key that "install --key" may register a device with.
      if (!next()) return false;
      if (value.empty()) {
        std::fprintf(stderr, "devserver: --registration-key wants a key\n");
        return false;
      }
      registrationKeys.push_back(value);
    } else if (arg == "--ice" || arg == "--max-file" || arg == "--relay-log") {
      if (!next() || !devserver::ParseRelayFlag(arg, value, opts)) return false;
    } else if (arg == "-h" || arg == "--help") {
      usage();
      std::exit(0);
    } else {
      std::fprintf(stderr, "devserver: unknown flag %s\n", arg.c_str());
      usage();
      return false;
    }
  }
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "devserver: --listen wants HOST:PORT\n");
    return false;
  }
  opts.host = listen.substr(0, colon);
  char* end = nullptr;
  long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "devserver: bad port in --listen %s\n", listen.c_str());
    return false;
  }
  opts.port = static_cast<uint16_t>(port);
  if (opts.certFile.empty() != opts.keyFile.empty()) {
    std::fprintf(stderr, "devserver: --cert and --key go together\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::Options opts;
  std::vector<std::string> registrationKeys;
  if (!parseFlags(argc, argv, opts, registrationKeys)) return 1;
  opts.log = base::Logger::Stderr();

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto server = devserver::Server::Start(opts);
  if (!server) {
    std::fprintf(stderr, "devserver: %s\n", server.error().message().c_str());
    return 1;
  }
  for (const auto& k : registrationKeys) (*server)->Registrations().AddKey(k);
  std::printf("devserver listening on %s\n", (*server)->Origin().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  opts.log->Log("devserver stopping");
  return 0;
}
