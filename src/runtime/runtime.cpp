/*
 * Starts worker threads that all run one io_context, and on destruction stops that context before
 * joining them.
 */
#include "runtime/runtime.hpp"

#include <exception>

namespace tessora::runtime {

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime());
  // Must precede the threads: with no work outstanding, run() would return at once and the worker
  // would end.
  rt->work_.emplace(rt->workers_ctx_.get_executor());
  try {
    for (unsigned i = 0; i < workers; ++i) {
      rt->threads_.emplace_back([ctx = &rt->workers_ctx_] { ctx->run(); });
    }
  } catch (const std::exception& e) {
    return Error::msg(e.what());  // ~Runtime joins what was started
  }
  return rt;
}

Runtime::~Runtime() {
  work_.reset();
  workers_ctx_.stop();
  for (auto& t : threads_) t.join();
  wait_for_blocking_deliveries(workers_ctx_);
}

}  // namespace tessora::runtime
