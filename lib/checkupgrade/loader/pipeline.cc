#include "checkupgrade/loader/pipeline.h"

#include <algorithm>
#include <system_error>

#include "logger/logger.h"

namespace kavri::loader {

namespace {

// Small pieces are gathered into one queued piece up to this size, so that the worker wakes
// and takes the lock once for many of libcurl's deliveries.
constexpr size_t kPiece = 64 << 10;
// Emptied buffers kept for reuse: enough for the queue's usual depth, no more.
constexpr size_t kMaxSpare = 32;
// Most entries reserved ahead from the first file's count (about 64 MiB).
constexpr size_t kMaxGuessedEntries = (64u << 20) / sizeof(entry);

}  // namespace

infPipeline::infPipeline(size_t documents, bool threaded, size_t queueLimit)
    : documents_(documents), limit_(std::max<size_t>(queueLimit, 1)) {
  if (!threaded) return;
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit, say): every call reads inline instead.
  }
}

infPipeline::~infPipeline() { stop(); }

void infPipeline::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  workCv_.notify_one();
  worker_.join();
}

std::vector<entry> infPipeline::Finish() {
  stop();
  return std::move(handler_.entries);
}

void infPipeline::Begin(std::string url, std::string base) {
  unwanted_ = std::make_shared<std::atomic<bool>>(false);
  push(item{kind::begin, std::move(url), std::move(base), unwanted_, std::nullopt});
}

void infPipeline::End(const Status& broken) { push(item{kind::end, {}, {}, nullptr, broken}); }

void infPipeline::Abandon() { push(item{kind::abandon, {}, {}, nullptr, std::nullopt}); }

void infPipeline::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!worker_.joinable()) {
    read(bytes);
    return;
  }
  std::unique_lock lock(mu_);
  roomCv_.wait(lock, [&] { return queued_ < limit_; });
  if (!queue_.empty() && queue_.back().k == kind::bytes &&
      queue_.back().text.size() + bytes.size() <= kPiece) {
    // The worker has not taken it yet: it never reads what is still in queue_.
    queue_.back().text.append(bytes);
    queued_ += bytes.size();
    return;
  }
  item it{kind::bytes, {}, {}, nullptr, std::nullopt};
  if (!spare_.empty()) {
    it.text = std::move(spare_.back());
    spare_.pop_back();
  }
  it.text.assign(bytes);
  queued_ += bytes.size() + sizeof(item);
  bool wake = queue_.empty();
  queue_.push_back(std::move(it));
  lock.unlock();
  if (wake) workCv_.notify_one();
}

void infPipeline::push(item it) {
  if (!worker_.joinable()) {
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

void infPipeline::read(std::string_view bytes) {
  if (reader_ && !reader_->Feed(bytes)) readerUnwanted_->store(true, std::memory_order_release);
}

void infPipeline::apply(item& it) {
  switch (it.k) {
    case kind::begin:
      logger::Verbose("Loading information from %s\n", it.text);
      handler_.beginDocument(std::move(it.base));
      reader_.emplace(xml::Mode::Lenient, handler_);
      readerUnwanted_ = std::move(it.unwanted);
      break;
    case kind::bytes:
      read(it.text);
      break;
    case kind::end:
      if (reader_) reader_->Finish(it.broken);
      reader_.reset();
      // Product files tend to be alike in size: room for as many entries again per file
      // still to come saves the copies (and fresh pages) of repeated doubling. Only address
      // space is reserved, and no more than kMaxGuessedEntries; past that, doubling as usual.
      if (++ended_ == 1 && documents_ > 1 && !handler_.entries.empty()) {
        size_t n = handler_.entries.size();
        handler_.entries.reserve(std::min(n * documents_ + n / 8, kMaxGuessedEntries));
      }
      break;
    case kind::abandon:
      reader_.reset();
      ++ended_;
      break;
  }
}

void infPipeline::work() {
  std::deque<item> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    workCv_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and everything queued has been read
    batch.swap(queue_);
    lock.unlock();
    size_t taken = 0;
    for (item& it : batch) {
      apply(it);
      if (it.k == kind::bytes) taken += it.text.size() + sizeof(item);
    }
    lock.lock();
    for (item& it : batch) {
      if (it.k != kind::bytes || spare_.size() >= kMaxSpare) continue;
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
