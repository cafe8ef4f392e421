#include "checkupgrade/loader/pipeline.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "base/format.h"
#include "logger/logger.h"

namespace kavri::loader {

namespace {

// Small pieces are gathered into one queued piece up to this size, so that a worker wakes
// and takes the lock once for many of libcurl's deliveries.
constexpr size_t kPiece = 64 << 10;
// Emptied buffers kept for reuse: enough for a queue's usual depth, no more. Measured on
// bench/upgrade.sh: listupgrade 5-15 % faster with the reuse (four alternating runs).
constexpr size_t kMaxSpare = 32;
// Most entries reserved ahead from the first file's count (about 64 MiB).
constexpr size_t kMaxGuessedEntries = (64u << 20) / sizeof(Entry);

}  // namespace

// ---- the pipeline: hands the files out in turn, releases what they produce in order ----

InfPipeline::InfPipeline(size_t documents, bool threaded, size_t queueLimit, size_t workers)
    : docs_(documents) {
  // No thread for an empty series; one inline worker still takes any file begun after all.
  threaded = threaded && documents > 0;
  size_t n = threaded ? std::min(workers == 0 ? 1 : workers, documents) : 1;
  for (size_t i = 0; i < n; ++i)
    workers_.push_back(std::make_unique<Worker>(*this, threaded, queueLimit));
}

InfPipeline::~InfPipeline() { stopAll(); }

void InfPipeline::stopAll() {
  for (auto& w : workers_) w->stop();
  // Every worker has ended: a file begun and never ended or abandoned (only when a caller
  // gives up half-way) releases what it has, so nothing logged is lost.
  std::lock_guard lock(mu_);
  for (; head_ < docs_.size(); ++head_) release(docs_[head_]);
}

std::vector<Entry> InfPipeline::Finish() {
  stopAll();
  return std::move(entries_);
}

void InfPipeline::KeepOnly(const Os& os) {
  // No worker has been handed anything yet: its thread has not touched its handler.
  for (auto& w : workers_) w->keepOnly(os);
}

void InfPipeline::Begin(std::string url, std::string base) {
  size_t doc = next_++;
  {
    std::lock_guard lock(mu_);
    if (doc >= docs_.size()) docs_.resize(doc + 1);
  }
  current_ = workers_[doc % workers_.size()].get();
  unwanted_ = std::make_shared<std::atomic<bool>>(false);
  current_->push(Item{Kind::Begin, doc, std::move(url), std::move(base), unwanted_, std::nullopt});
}

void InfPipeline::Feed(std::string_view bytes) {
  if (current_) current_->feed(next_ - 1, bytes);
}

void InfPipeline::End(const Status& broken) {
  if (current_) current_->push(Item{Kind::End, next_ - 1, {}, {}, nullptr, broken});
}

void InfPipeline::Abandon() {
  if (current_) current_->push(Item{Kind::Abandon, next_ - 1, {}, {}, nullptr, std::nullopt});
}

namespace {

void writeLine(bool error, const std::string& line) {
  error ? logger::processLogger.error(line) : logger::processLogger.verbose(line);
}

}  // namespace

void InfPipeline::say(size_t doc, bool error, std::string line) {
  std::lock_guard lock(mu_);
  if (doc == head_) {
    writeLine(error, line);
  } else {
    docs_[doc].lines.emplace_back(error, std::move(line));
  }
}

void InfPipeline::writeHeld(Document& d) {
  for (const auto& [error, line] : d.lines) writeLine(error, line);
  // Assigning {} would keep the capacity (it is the initializer-list assignment).
  std::vector<std::pair<bool, std::string>>().swap(d.lines);
}

// Writes what a file held back and appends its entries, under mu_.
void InfPipeline::release(Document& d) {
  writeHeld(d);
  if (entries_.empty()) {
    entries_ = std::move(d.entries);
    // Product files tend to be alike in size: room for as many entries again per file
    // still to come saves the copies (and fresh pages) of repeated doubling. Only address
    // space is reserved, and no more than kMaxGuessedEntries; past that, doubling as usual.
    // Measured on bench/upgrade.sh: listupgrade 13-17 % faster (three alternating runs).
    size_t n = entries_.size();
    if (n > 0 && docs_.size() > 1)
      entries_.reserve(std::min(n * docs_.size() + n / 8, kMaxGuessedEntries));
  } else {
    std::move(d.entries.begin(), d.entries.end(), std::back_inserter(entries_));
  }
  // Freed, not just emptied: every file's vector of moved-from entries stayed allocated until
  // the end otherwise. Measured on bench/upgrade.sh: listupgrade's peak 33.3 -> 25.0 MB.
  std::vector<Entry>().swap(d.entries);
}

void InfPipeline::complete(size_t doc, std::vector<Entry> entries) {
  std::lock_guard lock(mu_);
  docs_[doc].entries = std::move(entries);
  docs_[doc].complete = true;
  while (head_ < docs_.size() && docs_[head_].complete) {
    ++head_;
    // What the new head held back goes out now; its later lines go straight out.
    if (head_ < docs_.size()) writeHeld(docs_[head_]);
    release(docs_[head_ - 1]);
  }
}

// ---- one worker ----

InfPipeline::Worker::Worker(InfPipeline& owner, bool threaded, size_t queueLimit)
    : owner_(owner), limit_(std::max<size_t>(queueLimit, 1)) {
  handler_.report = [this](std::string line) { owner_.say(doc_, true, std::move(line)); };
  if (!threaded) return;
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit, say): this worker's files are read inline.
  }
}

InfPipeline::Worker::~Worker() { stop(); }

void InfPipeline::Worker::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  workCv_.notify_one();
  thread_.join();
}

void InfPipeline::Worker::push(Item it) {
  if (!thread_.joinable()) {
    apply(it);
    return;
  }
  std::unique_lock lock(mu_);
  // The worker sleeps only on an empty queue, and every push onto one wakes it.
  bool wake = queue_.empty();
  queue_.push_back(std::move(it));
  lock.unlock();
  if (wake) workCv_.notify_one();
}

void InfPipeline::Worker::feed(size_t doc, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!thread_.joinable()) {
    read(bytes);
    return;
  }
  std::unique_lock lock(mu_);
  roomCv_.wait(lock, [&] { return queued_ < limit_; });
  if (!queue_.empty() && queue_.back().k == Kind::Bytes &&
      queue_.back().text.size() + bytes.size() <= kPiece) {
    // The worker has not taken it yet: it never reads what is still in queue_.
    queue_.back().text.append(bytes);
    queued_ += bytes.size();
    return;
  }
  Item it{Kind::Bytes, doc, {}, {}, nullptr, std::nullopt};
  if (!spare_.empty()) {
    it.text = std::move(spare_.back());
    spare_.pop_back();
  }
  it.text.assign(bytes);
  queued_ += bytes.size() + sizeof(Item);
  bool wake = queue_.empty();
  queue_.push_back(std::move(it));
  lock.unlock();
  if (wake) workCv_.notify_one();
}

void InfPipeline::Worker::read(std::string_view bytes) {
  if (reader_ && !reader_->Feed(bytes)) readerUnwanted_->store(true, std::memory_order_release);
}

void InfPipeline::Worker::apply(Item& it) {
  switch (it.k) {
    case Kind::Begin:
      doc_ = it.doc;
      owner_.say(doc_, false, Format("Loading information from %s\n", it.text));
      handler_.beginDocument(std::move(it.base));
      handler_.entries.clear();
      reader_.emplace(xml::Mode::Lenient, handler_);
      readerUnwanted_ = std::move(it.unwanted);
      break;
    case Kind::Bytes:
      read(it.text);
      break;
    case Kind::End:
      if (reader_) reader_->Finish(it.broken);
      reader_.reset();
      owner_.complete(doc_, std::move(handler_.entries));
      handler_.entries = {};
      break;
    case Kind::Abandon:
      reader_.reset();
      owner_.complete(doc_, {});
      break;
  }
}

void InfPipeline::Worker::work() {
  std::deque<Item> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    workCv_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and everything queued has been read
    batch.swap(queue_);
    lock.unlock();
    size_t taken = 0;
    for (Item& it : batch) {
      apply(it);
      if (it.k == Kind::Bytes) taken += it.text.size() + sizeof(Item);
    }
    lock.lock();
    for (Item& it : batch) {
      if (it.k != Kind::Bytes || spare_.size() >= kMaxSpare) continue;
      it.text.clear();
      spare_.push_back(std::move(it.text));
    }
    batch.clear();
    bool wasFull = queued_ >= limit_;
    queued_ -= taken;
    if (wasFull && queued_ < limit_) roomCv_.notify_one();
  }
}

}  // namespace kavri::loader
