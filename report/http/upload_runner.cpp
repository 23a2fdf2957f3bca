/*
 * Runs one request on a worker thread started by the constructor. The thread waits for Start or
 * destruction, copies the target and settings under the lock, and navigates with the client
 * outside the lock. Finish then publishes the status, body and notes and calls the hook. The
 * destructor marks the run cancelled, wakes the thread, aborts the client and joins the thread.
 */
#include "report/http/upload_runner.h"

#include "engine/sf_exception.h"

#include <QThread>

#include <chrono>

CDownloadHttpClient::CDownloadHttpClient() {
  worker_.reset(QThread::create([this] {
    Execute();
    HandleClosing();
  }));
  // The name shows in debuggers and in the system's thread list.
  worker_->setObjectName(QStringLiteral("DownloadHttpClient"));
  worker_->start();
}

CDownloadHttpClient::~CDownloadHttpClient() {
  {
    std::lock_guard lock(lock_);
    // Setting start_signalled_ wakes a worker still waiting in Execute; seeing kCancelled, it
    // skips the request and Finish records kFailed.
    if (state_ != kSucceeded && state_ != kFailed) state_ = kCancelled;
    start_signalled_ = true;
  }
  changed_.notify_all();
  // Abort ends the network waits of a request in flight, so wait() does not last until the 30000
  // ms deadline.
  client_.Abort();
  worker_->wait();
}

void CDownloadHttpClient::SetRequestSettings(const HttpRequestSettings& settings) {
  std::lock_guard lock(lock_);
  settings_ = settings;
}

void CDownloadHttpClient::SetCompletionHook(CompletionHook hook) {
  std::lock_guard lock(lock_);
  hook_ = std::move(hook);
}

void CDownloadHttpClient::Start(const HttpUrl& url) {
  {
    std::lock_guard lock(lock_);
    if (state_ != kIdle) throw Revizerar::Model::ESFException(kErrorNotIdle);
    target_ = url;
    state_ = kRequested;
    start_signalled_ = true;
  }
  changed_.notify_all();
}

int CDownloadHttpClient::State() const {
  std::lock_guard lock(lock_);
  return state_;
}

int CDownloadHttpClient::WaitForEnd(uint32_t timeout_ms) const {
  std::unique_lock lock(lock_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [this] { return state_ == kSucceeded || state_ == kFailed; });
  // After a time-out the state returned may still be kRequested.
  return state_;
}

int CDownloadHttpClient::StatusCode() const {
  std::lock_guard lock(lock_);
  return status_code_;
}

QByteArray CDownloadHttpClient::ResponseBody() const {
  std::lock_guard lock(lock_);
  return response_body_;
}

QStringList CDownloadHttpClient::Notes() const {
  std::lock_guard lock(lock_);
  return notes_;
}

int CDownloadHttpClient::HandleClosing() { return 0; }

bool CDownloadHttpClient::Execute() {
  HttpUrl target;
  HttpRequestSettings settings;
  bool requested = false;
  {
    std::unique_lock lock(lock_);
    for (;;) {
      changed_.wait(lock, [this] { return start_signalled_; });
      start_signalled_ = false;
      // A wake-up while still idle goes back to waiting; any other state leaves the loop.
      if (state_ == kIdle) continue;
      if (state_ == kRequested) {
        requested = true;
        target = target_;
        settings = settings_;
      }
      break;
    }
  }
  bool succeeded = false;
  if (requested) {
    // These fixed limits replace whatever the caller's settings held.
    settings.timeout_ms = kRequestTimeoutMs;
    settings.deadline_ms = kRequestDeadlineMs;
    const bool navigated = client_.Navigate(target, settings);
    // An answer with an empty body counts as a failure.
    succeeded = navigated && client_.ResponseRead() && client_.BodyLength() > 0;
  }
  Finish(succeeded);
  return succeeded;
}

void CDownloadHttpClient::Finish(bool succeeded) {
  CompletionHook hook;
  {
    std::lock_guard lock(lock_);
    state_ = succeeded ? kSucceeded : kFailed;
    status_code_ = client_.StatusCode();
    response_body_ = client_.Body();
    notes_ = client_.Notes();
    // The hook is copied under the lock and called after it is released, so the hook may call the
    // runner's locked getters without deadlock.
    hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(*this, succeeded);
}
