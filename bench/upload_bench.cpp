// Posts a form with a 1 MiB file over TLS (port 9100) to a server in this
// process on a loopback address, first with our client (form, runner, HTTP
// client and TLS socket), then with curl sending the same body bytes, and
// prints both medians and their ratio.
//
//   upload_bench [rounds]        (default 15)
#include "report/http/multipart_form.h"
#include "platform/server_sockets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The port is fixed; Start varies the loopback address instead, so a port taken on one address
// does not stop the bench.
constexpr int kPort = 9100;

// A TLS server that reads one request (head and Content-Length body) per
// connection and answers "OK".
class TlsSink {
 public:
  // Makes a self-signed P-256 certificate, then tries up to 10 random 127.x.y.z addresses on kPort
  // until one listens, and starts the serving thread only then; false when the context, key or
  // certificate could not be made or no address could be bound.
  bool Start() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (ctx_ == nullptr || key == nullptr || cert == nullptr) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The certificate is valid from an hour before now to a day after.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench.test"), -1, -1, 0);
    // Issuer equals subject: the certificate signs itself with its own key, and curl runs with -k,
    // so nothing checks it against an authority.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the local
    // ones can be freed here.
    X509_free(cert);
    EVP_PKEY_free(key);

    for (int attempt = 0; attempt < 10; ++attempt) {
      QRandomGenerator* random = QRandomGenerator::global();
      // The octets fall in 1..254, 0..255 and 2..254.
      host_ = QStringLiteral("127.%1.%2.%3").arg(random->bounded(1, 255)).arg(random->bounded(256)).arg(random->bounded(2, 255));
      const std::optional<Ipv4Endpoint> local = Ipv4Endpoint::FromDotted(host_.toStdString(), kPort);
      if (local && listener_.Listen(*local, 16) == 0) {
        thread_ = std::thread([this] { Serve(); });
        return true;
      }
    }
    return false;
  }

  // Order matters: the flag first, then the join (Serve re-checks the flag after each wait of at
  // most 100 ms), and only then closing the listener and freeing the context the thread was using.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listener_.Close();
    SSL_CTX_free(ctx_);
  }

  QString Host() const { return host_; }
  int Served() const { return served_.load(); }

 private:
  // Handles one connection at a time: wait up to 100 ms for a pending accept, handshake, read
  // until the whole head and body are in, send the fixed answer, then release the connection.
  void Serve() {
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      SocketWaiter waiter;
      waiter.Add(listener_.Handle(), true, false);
      uint32_t error = 0;
      if (waiter.Wait(100, &error) <= 0) continue;
      StreamListener::Accepted accepted = listener_.Accept();
      if (accepted.kind != StreamListener::Accepted::Kind::kConnection) continue;
      const WaitHandle connection = accepted.connection.Handle();
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, static_cast<int>(connection));
      if (Drive(ssl, connection, [ssl] { return SSL_accept(ssl); }) == 1) {
        QByteArray request;
        qsizetype needed = -1;
        // needed stays -1 until the blank line that ends the head arrives; then it becomes the
        // head end + 4 + Content-Length. Example: head ending at offset 200 with a length of
        // 1398102 gives needed = 1398306.
        while (needed < 0 || request.size() < needed) {
          const int got =
              Drive(ssl, connection, [&] { return SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size())); });
          if (got <= 0) break;
          request.append(buffer.data(), got);
          const qsizetype end = request.indexOf("\r\n\r\n");
          if (needed < 0 && end >= 0) {
            // A lowercased copy makes the header name case-blind, and the leading CRLF keeps the
            // match at a line start. 17 is the length of "\r\ncontent-length:". The match counts
            // only before the head's end; without one, the length is 0 and the request ends with
            // its head.
            const qsizetype at = request.toLower().indexOf("\r\ncontent-length:");
            const qsizetype length = at >= 0 && at < end ? request.mid(at + 17, request.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong() : 0;
            needed = end + 4 + length;
          }
        }
        // "Connection: close" matches the one request per connection that Serve reads.
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
        Drive(ssl, connection, [ssl] { return SSL_write(ssl, kAnswer, sizeof kAnswer - 1); });
        SSL_shutdown(ssl);
        // Counted after any successful handshake, even when the read stopped before the whole body
        // came.
        ++served_;
      }
      SSL_free(ssl);
      // Empties this thread's OpenSSL error queue so that a failed connection's errors do not
      // reach the SSL_get_error calls for the next one.
      ERR_clear_error();
      accepted.connection.Close();
    }
  }

  // One TLS call on the non-blocking connection, repeated while TLS waits for
  // the socket, for at most 10 s (a client that stops sending ends the call).
  template <typename Call>
  static int Drive(SSL* ssl, WaitHandle connection, Call call) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const int result = call();
      if (result > 0) return result;
      // Only want-read and want-write are retried, after waiting up to 100 ms for that direction
      // alone. Any other error, or the deadline, returns the call's result of 0 or less unchanged.
      const int reason = SSL_get_error(ssl, result);
      if ((reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) ||
          std::chrono::steady_clock::now() > deadline) {
        return result;
      }
      SocketWaiter waiter;
      waiter.Add(connection, reason == SSL_ERROR_WANT_READ, reason == SSL_ERROR_WANT_WRITE);
      uint32_t error = 0;
      waiter.Wait(100, &error);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  StreamListener listener_;
  QString host_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
};

// Sorts its copy. It needs at least one value, which main's minimum of one round gives. Example:
// {3, 1, 2, 4} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

  QTemporaryDir folder;
  const QString file_path = folder.filePath(QStringLiteral("report.zip"));
  {
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    // 262144 random 32-bit words fill the 1 MiB.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
  }

  TlsSink sink;
  if (!sink.Start()) {
    std::fprintf(stderr, "cannot listen on a loopback address, port %d\n", kPort);
    return 1;
  }
  const QString url = QStringLiteral("https://%1:%2/talkwend/bug/issue").arg(sink.Host()).arg(kPort);

  // curl sends exactly the bytes our form builds.
  CHttpFormMultipart reference;
  reference.AddField(QStringLiteral("subject"), QStringLiteral("tester-bench"));
  reference.AddFile(QStringLiteral("talkwend_log"), file_path);
  HttpRequestSettings settings;
  // BuildRequest puts the body and content type into settings. The body goes to a file for curl's
  // --data-binary, and the content type goes into its header.
  reference.BuildRequest(&settings);
  const QString body_path = folder.filePath(QStringLiteral("body.bin"));
  {
    QFile body(body_path);
    if (!body.open(QIODevice::WriteOnly) || body.write(settings.body) != settings.body.size()) return 1;
  }

  std::vector<double> ours;
  std::vector<double> curl;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    // The form is built anew inside the timed span, so our time includes reading and encoding the
    // file, as curl's includes its process start.
    CHttpFormMultipart form;
    form.SetUrl(url);
    form.AddField(QStringLiteral("subject"), QStringLiteral("tester-bench"));
    form.AddFile(QStringLiteral("talkwend_log"), file_path);
    if (!form.Send()) ++failures;
    ours.push_back(timer.nsecsElapsed() / 1e6);

    timer.restart();
    QProcess process;
    process.start(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("-k"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                   QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                   QStringLiteral("Content-Type: ") + settings.content_type,
                   // No "Expect: 100-continue" wait: our client does not make one either.
                   QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("--data-binary"),
                   u'@' + body_path, url});
    process.waitForFinished(30000);
    // -w makes curl print only the status code on stdout, so any output but "200" or a non-zero
    // exit counts as a failure.
    if (process.exitCode() != 0 || process.readAllStandardOutput() != "200") ++failures;
    curl.push_back(timer.nsecsElapsed() / 1e6);
  }
  // Served is read after the stop. When every request in both clients is accepted, it equals 2 ×
  // rounds.
  sink.Stop();

  const double ours_ms = Median(ours);
  const double curl_ms = Median(curl);
  std::printf("upload_bench: form of %lld bytes (1 MiB file, base64) over TLS to %s, %d rounds\n",
              static_cast<long long>(settings.body.size()), qPrintable(url), rounds);
  std::printf("  ours  median %.2f ms\n", ours_ms);
  std::printf("  curl  median %.2f ms (same body, process start included)\n", curl_ms);
  std::printf("  ratio ours/curl %.2f (target <= 1.50)\n", ours_ms / curl_ms);
  std::printf("  requests served %d, failures %d\n", sink.Served(), failures);
  // The exit status depends only on failures, not on whether the ratio meets its target.
  return failures == 0 ? 0 : 1;
}
