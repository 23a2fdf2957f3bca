// The request runner: its states, its completion hook on its own thread, the
// -101 of a second start, the time-out it imposes, and cancellation by
// destruction, against the HTTP test server on loopback.
#include "engine/sf_exception.h"
#include "report/http/upload_runner.h"
#include "transport_test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace transport_test;

namespace {

// Builds a form-shaped request: a POST with a plain-text body and a 3000 ms time-out.
// runnerAllowsTenSecondsWhateverTheFormAsked relies on that time-out being shorter than the
// server's delay.
HttpRequestSettings FormLikeSettings() {
  HttpRequestSettings settings;
  settings.method = "POST";
  settings.content_type = QStringLiteral("text/plain");
  settings.body = "form";
  settings.timeout_ms = 3000;
  return settings;
}

// Splits a test path at its first '?'. For example, "/slow-ok?ms=3500" gives path "/slow-ok" and
// extra "?ms=3500"; without a '?', extra stays empty. The port is narrowed to uint16_t.
HttpUrl Url(const QString& host, int port, const QString& path) {
  HttpUrl url;
  url.host = host;
  url.port = static_cast<uint16_t>(port);
  url.path = path.section(u'?', 0, 0);
  if (path.contains(u'?')) url.extra = u'?' + path.section(u'?', 1);
  return url;
}

}  // namespace

class DownloadHttpClientTest : public QObject {
  Q_OBJECT

 private:
  // One server serves every test function, so the requests it records keep growing from test to
  // test.
  HttpTestServer server_;

 private Q_SLOTS:
  // The server starts with default Options: a random loopback host, any free port and no TLS. If
  // it fails, QtTest runs none of the test functions.
  void initTestCase() { QVERIFY2(server_.Start({}), qPrintable(server_.Error())); }

  void endsInTheRightState_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("status");
    QTest::newRow("200 with a body succeeds") << "/ok" << int(CDownloadHttpClient::kSucceeded) << 200;
    QTest::newRow("200 with an empty body fails") << "/empty" << int(CDownloadHttpClient::kFailed) << 200;
    QTest::newRow("302 to a body succeeds") << "/redirect" << int(CDownloadHttpClient::kSucceeded) << 200;
    QTest::newRow("500 fails") << "/error" << int(CDownloadHttpClient::kFailed) << 500;
    // An empty path sends the request to port 9 on a fresh random loopback address. No response
    // arrives there, so the expected status stays 0.
    QTest::newRow("nobody listening fails") << "" << int(CDownloadHttpClient::kFailed) << 0;
  }
  void endsInTheRightState() {
    QFETCH(QString, path);
    QFETCH(int, state);
    QFETCH(int, status);
    std::atomic<int> calls{0};
    std::atomic<bool> reported{false};
    std::atomic<bool> on_other_thread{false};
    QThread* const test_thread = QThread::currentThread();
    CDownloadHttpClient runner;
    QCOMPARE(runner.State(), int(CDownloadHttpClient::kIdle));
    CDownloadHttpClient* const expected_runner = &runner;
    // The hook ignores any other runner. It records whether it ran off the test thread, which is
    // why its captures are atomics.
    runner.SetCompletionHook([&](CDownloadHttpClient& which, bool ok) {
      if (&which != expected_runner) return;
      reported = ok;
      on_other_thread = QThread::currentThread() != test_thread;
      ++calls;
    });
    runner.SetRequestSettings(FormLikeSettings());
    runner.Start(path.isEmpty() ? Url(RandomLoopbackAddress(), 9, QStringLiteral("/ok"))
                                : Url(server_.Host(), server_.Port(), path));
    // The request may already have ended when Start returns, so either kRequested or the final
    // state is accepted here.
    int now = runner.State();
    QVERIFY(now == CDownloadHttpClient::kRequested || now == state);
    QElapsedTimer timer;
    timer.start();
    // Polls in steps of 100 ms until the state is kSucceeded or kFailed, failing the test once 15
    // s have passed.
    while ((now = runner.WaitForEnd(100)) != CDownloadHttpClient::kSucceeded && now != CDownloadHttpClient::kFailed) {
      QVERIFY(timer.elapsed() < 15000);
    }
    QCOMPARE(now, state);
    QCOMPARE(runner.StatusCode(), status);
    // The hook may run after WaitForEnd reports the end, so the count is awaited for up to 2 s
    // instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QCOMPARE(reported.load(), state == CDownloadHttpClient::kSucceeded);
    QVERIFY(on_other_thread.load());
  }

  void secondStartThrows101() {
    CDownloadHttpClient runner;
    runner.SetRequestSettings(FormLikeSettings());
    runner.Start(Url(server_.Host(), server_.Port(), QStringLiteral("/ok")));
    // The first pass starts again while the request is likely still pending; the second pass
    // starts after WaitForEnd. Both must throw code -101. If nothing is thrown, code stays 0 and
    // the compare fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int code = 0;
      try {
        runner.Start(Url(server_.Host(), server_.Port(), QStringLiteral("/ok")));
      } catch (const Revizerar::Model::ESFException& error) {
        code = error.Code();
      }
      QCOMPARE(code, -101);
      // Also once the request has ended: a runner serves one request.
      runner.WaitForEnd(5000);
    }
    // The rejected starts leave the first request's outcome as it was.
    QCOMPARE(runner.State(), int(CDownloadHttpClient::kSucceeded));
  }

  void runnerAllowsTenSecondsWhateverTheFormAsked() {
    // The form asks for 3000 ms; the answer comes after 3500 ms and is still taken.
    CDownloadHttpClient runner;
    runner.SetRequestSettings(FormLikeSettings());
    // The query makes the server answer after 3500 ms, which is 500 ms past the form's time-out.
    // WaitForEnd(9000) leaves room for that delay.
    runner.Start(Url(server_.Host(), server_.Port(), QStringLiteral("/slow-ok?ms=3500")));
    QCOMPARE(runner.WaitForEnd(9000), int(CDownloadHttpClient::kSucceeded));
  }

  void destructionCancelsAPendingRequest() {
    std::atomic<int> calls{0};
    std::atomic<bool> reported{true};
    QElapsedTimer timer;
    {
      CDownloadHttpClient runner;
      runner.SetCompletionHook([&](CDownloadHttpClient&, bool ok) {
        reported = ok;
        ++calls;
      });
      runner.SetRequestSettings(FormLikeSettings());
      // Counting before Start lets WaitForRequests prove that this request arrived, even though
      // earlier tests left requests recorded.
      const int before = server_.Requests().size();
      runner.Start(Url(server_.Host(), server_.Port(), QStringLiteral("/silent")));
      QVERIFY(server_.WaitForRequests(before + 1, 3000));
      QCOMPARE(runner.State(), int(CDownloadHttpClient::kRequested));
      // The timer starts just before the runner leaves scope, so it measures the destructor. That
      // destructor is cancelling a request the silent path never answers.
      timer.start();
    }
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(calls.load(), 1);
    QVERIFY(!reported.load());
  }

  // Even a runner that was never started reports once, with false, when it is destroyed.
  void destructionOfAnIdleRunnerIsQuiet() {
    std::atomic<int> calls{0};
    std::atomic<bool> reported{true};
    {
      CDownloadHttpClient runner;
      runner.SetCompletionHook([&](CDownloadHttpClient&, bool ok) {
        reported = ok;
        ++calls;
      });
    }
    // The thread ends with failure; nothing was sent.
    QCOMPARE(calls.load(), 1);
    QVERIFY(!reported.load());
  }
};

QTEST_GUILESS_MAIN(DownloadHttpClientTest)
#include "upload_runner_test.moc"
