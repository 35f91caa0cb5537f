#include "net/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <openssl/ssl.h>
#include <optional>
#include <thread>
#include <vector>

namespace net {

namespace {

constexpr int kThreads = 2;

class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(ioc_)) {
    // OpenSSL frees its state at exit from an atexit handler. Started before
    // this object is complete, that handler runs after our destructor has
    // joined the threads, so their per-thread OpenSSL state is freed as well.
    OPENSSL_init_ssl(0, nullptr);
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { run(); });
  }

  // At process exit: let the threads finish and drop whatever is still queued.
  ~Runtime() {
    work_.reset();
    ioc_.stop();
    threads_.clear();  // joins
  }

  boost::asio::io_context& ioc() { return ioc_; }

 private:
  void run() {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (...) {
        // A handler must not throw; if one does, keep the runtime alive.
      }
    }
  }

  boost::asio::io_context ioc_{kThreads};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace

boost::asio::io_context& IoContext() {
  static Runtime rt;
  return rt.ioc();
}

}  // namespace net
