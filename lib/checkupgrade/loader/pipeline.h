#pragma once
// Reads the product inf files on a worker thread while the calling thread fetches them.
//
// Fetching file k+1 cannot start until file k has been received, and the update source
// needs a while to answer each request. Reading file k while file k+1 is on its way keeps
// the reading out of the wait: the calling thread only moves bytes into a bounded queue.
//
// Requests stay on the calling thread, one after another, in order. The worker sees the
// files in that same order and alone writes their log lines ("Loading information from",
// decoding errors), so the lines come out as they would if each file were read before the
// next was fetched. With debug traces on, the HTTP layer writes each response on the calling
// thread; there the pipeline runs inline, reading every piece before the fetch goes on.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "checkupgrade/loader/parser.h"
#include "checkupgrade/loader/types.h"

namespace kavri::loader {

class infPipeline {
 public:
  // `documents`: how many files will follow, for reserving room for their entries. With
  // `threaded` false (or when no thread can be started) every call does its reading itself.
  // `queueLimit`: bytes queued before Feed waits for the worker.
  infPipeline(size_t documents, bool threaded, size_t queueLimit = kQueueLimit);
  // Waits for the worker to read all it was given, as Finish does.
  ~infPipeline();
  infPipeline(const infPipeline&) = delete;
  infPipeline& operator=(const infPipeline&) = delete;

  // The next file, fetched from `url`; its builds' paths are relative to `base`.
  void Begin(std::string url, std::string base);
  // The next piece of the file begun last.
  void Feed(std::string_view bytes);
  // Becomes true once the file begun last needs no more bytes (it could not be decoded):
  // its transfer may end. For http::Client::Get's `stop`; valid until the next Begin.
  const std::atomic<bool>* Unwanted() const { return unwanted_.get(); }
  // The file is complete, or its transfer broke off after the body had begun (`broken`).
  void End(const Status& broken = std::nullopt);
  // The file's request failed before any of its body came: there is nothing to read.
  void Abandon();
  // Waits for the worker and returns the entries of all files, in order.
  std::vector<entry> Finish();

  static constexpr size_t kQueueLimit = 8 << 20;

 private:
  enum class kind { begin, bytes, end, abandon };
  struct item {
    kind k;
    std::string text;                             // bytes, or the URL of a begin
    std::string base;                             // of a begin
    std::shared_ptr<std::atomic<bool>> unwanted;  // of a begin
    Status broken;                                // of an end
  };

  void push(item it);
  void apply(item& it);
  void read(std::string_view bytes);
  void work();
  void stop();

  // Caller side.
  std::shared_ptr<std::atomic<bool>> unwanted_;

  // Worker side (or the caller's, inline).
  infHandler handler_{""};
  std::optional<documentReader> reader_;
  std::shared_ptr<std::atomic<bool>> readerUnwanted_;
  size_t documents_;
  size_t ended_ = 0;

  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable workCv_, roomCv_;
  std::deque<item> queue_;
  std::vector<std::string> spare_;  // emptied byte buffers, kept for reuse
  size_t queued_ = 0;               // bytes in queue_ and in the batch being read
  size_t limit_;
  bool closing_ = false;

  std::thread worker_;
};

}  // namespace kavri::loader
