#pragma once

// Real peers for the upload transport tests: the HTTP test server of this
// folder (Python), `openssl s_server`, and certificates made with the openssl
// command. Every peer listens on a loopback address of its own, drawn at
// random from 127.0.0.0/8 so that fixed ports (9100, 443) never collide
// between test programs, and ends with its owner (and by itself soon after).
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace transport_test {

// A loopback address such as "127.83.17.201".
QString RandomLoopbackAddress();

bool IsRoot();

// Runs the openssl command in `folder`; empty on success, else its output.
QString RunOpenSsl(const QStringList& args, const QString& folder);

// Certificates and keys (EC P-256, PEM) in a temporary folder.
class CertificateFactory {
 public:
  CertificateFactory();
  QString Folder() const { return folder_.path(); }
  QString Path(const QString& name) const { return folder_.filePath(name); }

  // Self-signed certificate `name`.pem with key `name`.key, valid now for a day.
  // `extensions` are openssl x509v3 lines ("extendedKeyUsage=serverAuth").
  bool SelfSigned(const QString& name, const QString& common_name, const QStringList& extensions = {});
  // A certificate authority `name`.pem / `name`.key, valid now.
  bool Authority(const QString& name, const QString& common_name);
  // `name`.pem / `name`.key issued by `issuer`, valid from `not_before` to
  // `not_after` ("YYYYMMDDHHMMSSZ"; empty: from an hour ago for two days).
  bool Issued(const QString& name, const QString& common_name, const QString& issuer,
              const QStringList& extensions = {}, const QString& not_before = {}, const QString& not_after = {});
  QString Error() const { return error_; }

 private:
  bool Run(const QStringList& args);
  QTemporaryDir folder_;
  QString error_;
  int serial_ = 1;
};

// The HTTP test server (tests/report/http/http_test_server.py).
class HttpTestServer {
 public:
  struct Options {
    QString host;       // empty: a random loopback address
    int port = 0;       // 0: any free port
    QString cert, key;  // TLS when set
    QString client_ca;  // asks for a client certificate of this authority
    QString raw;        // "close" or "silent": no HTTP at all
    int lifetime_s = 60;
  };
  HttpTestServer() = default;
  ~HttpTestServer();
  // Starts the server; false (with Error()) when it does not come up.
  bool Start(const Options& options);
  QString Host() const { return host_; }
  int Port() const { return port_; }
  QString Error() const { return error_; }
  // Raw requests received so far (head and body), in order of arrival.
  QList<QByteArray> Requests() const;
  // Subject of the client certificate of each request ("" without one).
  QStringList Peers() const;
  // Waits up to `timeout_ms` for at least `count` recorded requests.
  bool WaitForRequests(int count, int timeout_ms) const;

 private:
  std::unique_ptr<QProcess> process_;
  QTemporaryDir records_;
  QString host_;
  int port_ = 0;
  QString error_;
};

// `openssl s_server` with the given arguments on a random loopback address.
// Its standard input stays open (Type() sends lines to the peer); its output
// collects what it printed.
class OpenSslServer {
 public:
  ~OpenSslServer();
  bool Start(int port, const QStringList& args, const QString& working_folder = {});
  QString Host() const { return host_; }
  void Type(const QByteArray& line);
  // Everything it printed so far (stdout and stderr).
  QByteArray Output();
  // Waits up to `timeout_ms` until its output contains `text`.
  bool WaitForOutput(const QByteArray& text, int timeout_ms);
  QString Error() const { return error_; }

 private:
  std::unique_ptr<QProcess> process_;
  QByteArray output_;
  QString host_;
  QString error_;
};

}  // namespace transport_test
