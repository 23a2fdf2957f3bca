#pragma once

// CDownloadHttpClient -> the upload runner: one HTTP request on a thread of
// its own, polled by the caller (the name says "download", it posts uploads).

#include "report/http/http_request_settings.h"
#include "report/http/http_url.h"
#include "report/http/http_client.h"

#include <QByteArray>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Runs one HTTP request on a thread of its own while the caller polls its
// state: idle → requested → succeeded or failed (cancelled only when the
// runner is destroyed before the request ends).
//
// The request succeeds when the client's navigation succeeds, the answer was
// read without error and its body is not empty. Whatever the settings say,
// the request's time-out is 10000 ms, and the whole request, redirects and
// name lookups included, ends within 30000 ms.
//
// State, settings and the completion hook are shared between the caller's
// thread and the runner's thread under the runner's lock. Destruction cancels
// a request in flight (its network waits end at once) and waits for the
// thread, so no hook runs after it.
class CDownloadHttpClient {
 public:
  enum RunState : int { kIdle = 0, kRequested = 1, kCancelled = 2, kSucceeded = 3, kFailed = 4 };
  static constexpr uint32_t kRequestTimeoutMs = 10000;
  static constexpr uint32_t kRequestDeadlineMs = 30000;
  // Code of the exception Start throws on a runner that is not idle.
  static constexpr int32_t kErrorNotIdle = -101;

  // Called on the runner's thread with the runner and the outcome when the
  // request has ended. It must not destroy the runner.
  using CompletionHook = std::function<void(CDownloadHttpClient& runner, bool succeeded)>;

  CDownloadHttpClient();
  virtual ~CDownloadHttpClient();
  CDownloadHttpClient(const CDownloadHttpClient&) = delete;
  CDownloadHttpClient& operator=(const CDownloadHttpClient&) = delete;

  // Copies the settings of the request (under the lock).
  void SetRequestSettings(const HttpRequestSettings& settings);
  void SetCompletionHook(CompletionHook hook);

  // Starts the request to `url`. Throws Revizerar::Model::ESFException with
  // code -101 when the runner is not idle.
  void Start(const HttpUrl& url);

  // The state, read under the lock.
  int State() const;
  // Waits at most `timeout_ms` for the request to end; returns the state then.
  int WaitForEnd(uint32_t timeout_ms) const;

  // The answer, once the request has ended: final status (0 when none) and body.
  int StatusCode() const;
  QByteArray ResponseBody() const;
  // The client's notes of the request (CSecureHttpClient::Notes), once it has ended.
  QStringList Notes() const;

  // Runs the request on the runner's thread: waits for Start, navigates, and
  // reports. True on success.
  virtual bool Execute();
  // Hook for the end of the runner's thread; does nothing.
  virtual int HandleClosing();

 private:
  void Finish(bool succeeded);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool start_signalled_ = false;
  int state_ = kIdle;
  HttpUrl target_;
  HttpRequestSettings settings_;
  CompletionHook hook_;
  CSecureHttpClient client_;
  int status_code_ = 0;
  QByteArray response_body_;
  QStringList notes_;
  std::unique_ptr<QThread> worker_;
};
