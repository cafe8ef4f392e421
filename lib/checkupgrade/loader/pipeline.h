#pragma once
// Reads the product inf files on worker threads while the calling thread fetches them.
//
// Fetching file k+1 cannot start until file k has been received, and the update source
// needs a while to answer each request. Reading file k while file k+1 is on its way keeps
// the reading out of the wait: the calling thread only moves bytes into bounded queues. The
// files take turns between two workers, so that reading keeps up with a fast source.
//
// Requests stay on the calling thread, one after another, in order. Each file's log lines
// ("Loading information from", decoding errors) and entries are released in file order: a
// file's lines are written at once while every file before it is done, and held until then
// otherwise, so they come out as they would if each file were read before the next was
// fetched. With debug traces on, the HTTP layer writes each response on the calling thread;
// there the pipeline runs inline, reading every piece before the fetch goes on.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "checkupgrade/loader/parser.h"
#include "checkupgrade/loader/types.h"

namespace kavri::loader {

class InfPipeline {
 public:
  // `documents`: how many files will follow, for reserving room for their entries. With
  // `threaded` false every call does its reading itself, as does a worker that cannot be
  // started. `queueLimit`: bytes queued for one worker before Feed waits for it.
  InfPipeline(size_t documents, bool threaded, size_t queueLimit = kQueueLimit,
              size_t workers = kWorkers);
  // Waits for the workers to read all they were given, as Finish does.
  ~InfPipeline();
  InfPipeline(const InfPipeline&) = delete;
  InfPipeline& operator=(const InfPipeline&) = delete;

  // Keeps the entries of `os` alone (see InfHandler::only). Before the first Begin.
  void KeepOnly(const Os& os);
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
  // Waits for the workers and returns the entries of all files, in order.
  std::vector<Entry> Finish();

  static constexpr size_t kQueueLimit = 4 << 20;
  static constexpr size_t kWorkers = 2;

 private:
  enum class Kind { Begin, Bytes, End, Abandon };
  struct Item {
    Kind k;
    size_t doc;                                   // which file
    std::string text;                             // bytes, or the URL of a begin
    std::string base;                             // of a begin
    std::shared_ptr<std::atomic<bool>> unwanted;  // of a begin
    Status broken;                                // of an end
  };
  class Worker;
  // What one file has produced and not yet released.
  struct Document {
    std::vector<std::pair<bool, std::string>> lines;  // (is an error, text)
    std::vector<Entry> entries;
    bool complete = false;
  };

  // Called by the workers (or inline): a log line of file `doc`, and its end.
  void say(size_t doc, bool error, std::string line);
  void complete(size_t doc, std::vector<Entry> entries);
  void writeHeld(Document& d);
  void release(Document& d);
  void stopAll();

  // Caller side.
  std::vector<std::unique_ptr<Worker>> workers_;
  Worker* current_ = nullptr;
  size_t next_ = 0;
  std::shared_ptr<std::atomic<bool>> unwanted_;

  // Shared, under mu_: files not yet released, from head_ on, and the entries released.
  std::mutex mu_;
  std::deque<Document> docs_;
  size_t head_ = 0;
  std::vector<Entry> entries_;
};

// One worker: its queue of pieces and the reader of the file it is on.
class InfPipeline::Worker {
 public:
  Worker(InfPipeline& owner, bool threaded, size_t queueLimit);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void keepOnly(const Os& os) { handler_.only = os; }
  void push(Item it);
  void feed(size_t doc, std::string_view bytes);
  // Reads what is queued, then ends the thread.
  void stop();

 private:
  void apply(Item& it);
  void read(std::string_view bytes);
  void work();

  InfPipeline& owner_;
  // The worker's side (or the caller's, inline).
  InfHandler handler_{""};
  std::optional<DocumentReader> reader_;
  std::shared_ptr<std::atomic<bool>> readerUnwanted_;
  size_t doc_ = 0;

  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable workCv_, roomCv_;
  std::deque<Item> queue_;
  std::vector<std::string> spare_;  // emptied byte buffers, kept for reuse
  size_t queued_ = 0;               // bytes in queue_ and in the batch being read
  size_t limit_;
  bool closing_ = false;

  std::thread thread_;
};

}  // namespace kavri::loader
