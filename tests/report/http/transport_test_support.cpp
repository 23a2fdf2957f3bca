/*
 * Builds the certificates and peers that the transport tests need, all on loopback. A
 * CertificateFactory runs openssl commands in a temporary folder to make authorities, self-signed
 * certificates and certificates signed by one of them; its ca.cnf and serial files persist between
 * calls. HttpTestServer starts a Python script and OpenSslServer starts openssl s_server, each on
 * a random loopback address, trying up to five times with a new address when the address is in
 * use. Both server classes must be started before their output or records are read, and both stop
 * their child process in their destructor, through terminate and then kill.
 */
#include "transport_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace transport_test {

namespace {

QString Python() {
  // A python3 in /usr/bin is preferred; otherwise the search falls back to PATH.
  QString found = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
  if (found.isEmpty()) found = QStandardPaths::findExecutable(QStringLiteral("python3"));
  return found;
}

// Terminate gets a 3 s grace period before kill; a null or finished process is left alone.
void Stop(QProcess* process) {
  if (process == nullptr || process->state() == QProcess::NotRunning) return;
  process->terminate();
  if (!process->waitForFinished(3000)) {
    process->kill();
    process->waitForFinished(3000);
  }
}

QString UtcStamp(qint64 offset_s) {
  // The output is in the yyyyMMddHHmmssZ form that openssl ca takes for -startdate and -enddate;
  // for example, an offset of -3600 stamps one hour before now.
  return QDateTime::currentDateTimeUtc().addSecs(offset_s).toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z';
}

}  // namespace

QString RandomLoopbackAddress() {
  QRandomGenerator* random = QRandomGenerator::global();
  // The upper bounds are exclusive, so the octets range over 1–254, 0–255 and 2–254. A fresh
  // address on each call gives the Start loops a new address to try after an address-in-use
  // failure.
  return QStringLiteral("127.%1.%2.%3")
      .arg(random->bounded(1, 255))
      .arg(random->bounded(0, 256))
      .arg(random->bounded(2, 255));
}

// The effective user id is checked, since that is what decides whether a port below 1024 may be
// bound.
bool IsRoot() { return geteuid() == 0; }

// Returns an empty string on success; otherwise the message names the arguments and includes the
// combined stdout/stderr. A command still running after 20 s is stopped.
QString RunOpenSsl(const QStringList& args, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("openssl"), args);
  if (!process.waitForFinished(20000)) {
    Stop(&process);
    return QStringLiteral("openssl did not finish: ") + args.join(u' ');
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return QStringLiteral("openssl ") + args.join(u' ') + QStringLiteral(": ") +
           QString::fromLocal8Bit(process.readAll());
  }
  return {};
}

CertificateFactory::CertificateFactory() {
  QFile config(folder_.filePath(QStringLiteral("ca.cnf")));
  if (config.open(QIODevice::WriteOnly)) {
    // copy_extensions = copy carries the -addext extensions from each request into the signed
    // certificate. unique_subject = no lets several certificates share one subject, as the leaf,
    // expired and future ones do.
    config.write(
        "[ca]\ndefault_ca = own\n[own]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
        "default_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
        "[any]\ncommonName = supplied\n");
  }
  // openssl ca needs its database file to exist; opening it for writing creates it empty.
  QFile(folder_.filePath(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
}

bool CertificateFactory::Run(const QStringList& args) {
  // error_ keeps only the latest result, so Error() describes the step that failed.
  error_ = RunOpenSsl(args, folder_.path());
  return error_.isEmpty();
}

bool CertificateFactory::SelfSigned(const QString& name, const QString& common_name,
                                    const QStringList& extensions) {
  // An unencrypted (-nodes) P-256 key and a certificate valid for one day, with any extensions
  // added through -addext.
  QStringList args = {QStringLiteral("req"),  QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("ec"),   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                      QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=") + common_name, QStringLiteral("-days"), QStringLiteral("1")};
  for (const QString& extension : extensions) args << QStringLiteral("-addext") << extension;
  return Run(args);
}

bool CertificateFactory::Authority(const QString& name, const QString& common_name) {
  // CA:TRUE together with keyCertSign is what lets this certificate sign others through Issued.
  return SelfSigned(name, common_name,
                    {QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("keyUsage=keyCertSign,cRLSign")});
}

bool CertificateFactory::Issued(const QString& name, const QString& common_name, const QString& issuer,
                                const QStringList& extensions, const QString& not_before, const QString& not_after) {
  QStringList request = {QStringLiteral("req"),     QStringLiteral("-new"),    QStringLiteral("-newkey"),
                         QStringLiteral("ec"),      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes"),  QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                         QStringLiteral("-out"),    name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=") + common_name};
  for (const QString& extension : extensions) request << QStringLiteral("-addext") << extension;
  // First a key and a request with the extensions; they only reach the certificate through
  // copy_extensions in ca.cnf.
  if (!Run(request)) return false;
  QFile serial(folder_.filePath(QStringLiteral("serial")));
  if (!serial.open(QIODevice::WriteOnly)) return false;
  // Each signature gets the next serial in hex, padded to at least two digits, so the tenth
  // becomes "0a".
  serial.write(QByteArray::number(++serial_, 16).rightJustified(2, '0') + '\n');
  serial.close();
  // When no window is given, the certificate is valid from one hour ago until two days ahead.
  return Run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-config"),
              QStringLiteral("ca.cnf"), QStringLiteral("-cert"), issuer + QStringLiteral(".pem"),
              QStringLiteral("-keyfile"), issuer + QStringLiteral(".key"), QStringLiteral("-in"),
              name + QStringLiteral(".csr"), QStringLiteral("-out"), name + QStringLiteral(".pem"),
              QStringLiteral("-startdate"), not_before.isEmpty() ? UtcStamp(-3600) : not_before,
              QStringLiteral("-enddate"), not_after.isEmpty() ? UtcStamp(2 * 86400) : not_after});
}

HttpTestServer::~HttpTestServer() { Stop(process_.get()); }

// The script reports readiness with a "READY <port>" line, and the port it prints is kept as the
// port to use. Each attempt waits up to 10 s for that line or for the process to exit.
bool HttpTestServer::Start(const Options& options) {
  const QString python = Python();
  if (python.isEmpty()) {
    error_ = QStringLiteral("python3 not found");
    return false;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    host_ = options.host.isEmpty() ? RandomLoopbackAddress() : options.host;
    QStringList args = {QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/report/http/http_test_server.py"),
                        QStringLiteral("--host"), host_, QStringLiteral("--port"), QString::number(options.port),
                        QStringLiteral("--record-dir"), records_.path(), QStringLiteral("--lifetime"),
                        QString::number(options.lifetime_s)};
    if (!options.cert.isEmpty()) args << QStringLiteral("--cert") << options.cert << QStringLiteral("--key") << options.key;
    if (!options.client_ca.isEmpty()) args << QStringLiteral("--client-ca") << options.client_ca;
    if (!options.raw.isEmpty()) args << QStringLiteral("--raw") << options.raw;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(python, args);
    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    while (timer.elapsed() < 10000 && process_->state() != QProcess::NotRunning) {
      process_->waitForReadyRead(100);
      // Output is collected across reads until a whole line, ending in a newline, has arrived.
      line += process_->readAllStandardOutput();
      if (line.startsWith("READY ") && line.endsWith('\n')) {
        port_ = line.mid(6).trimmed().toInt();
        return true;
      }
    }
    // Standard error is read before stopping, so it explains the failure and decides whether a
    // retry can help.
    error_ = QString::fromLocal8Bit(process_->readAllStandardError());
    Stop(process_.get());
    // Another address when this one was taken; anything else will not mend itself.
    if (!error_.contains(QStringLiteral("Address already in use"))) break;
  }
  return false;
}

QList<QByteArray> HttpTestServer::Requests() const {
  QList<QByteArray> requests;
  const QDir folder(records_.path());
  // Requests come back sorted by their file names in the record folder.
  for (const QString& name : folder.entryList({QStringLiteral("*.req")}, QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (file.open(QIODevice::ReadOnly)) requests.push_back(file.readAll());
  }
  return requests;
}

QStringList HttpTestServer::Peers() const {
  QStringList peers;
  const QDir folder(records_.path());
  for (const QString& name : folder.entryList({QStringLiteral("*.req")}, QDir::Files, QDir::Name)) {
    // The order matches Requests: each name drops ".req" to find the peer file, and an empty
    // string stands in when that file is missing.
    QFile file(folder.filePath(name.left(name.size() - 4) + QStringLiteral(".peer")));
    peers.push_back(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
  }
  return peers;
}

bool HttpTestServer::WaitForRequests(int count, int timeout_ms) const {
  QElapsedTimer timer;
  timer.start();
  // Polls every 20 ms; the count is met once at least `count` request files exist.
  while (Requests().size() < count) {
    if (timer.elapsed() > timeout_ms) return false;
    QThread::msleep(20);
  }
  return true;
}

OpenSslServer::~OpenSslServer() { Stop(process_.get()); }

bool OpenSslServer::Start(int port, const QStringList& args, const QString& working_folder) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    host_ = RandomLoopbackAddress();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    if (!working_folder.isEmpty()) process_->setWorkingDirectory(working_folder);
    // Output from a failed attempt is discarded so that WaitForOutput judges only the current
    // process.
    output_.clear();
    // "timeout" ends the server even when this test dies without stopping it.
    process_->start(QStringLiteral("timeout"),
                    QStringList{QStringLiteral("120"), QStringLiteral("openssl"), QStringLiteral("s_server"),
                                QStringLiteral("-accept"), host_ + u':' + QString::number(port)} +
                        args);
    // s_server prints ACCEPT once it is listening, and only then can a client connect.
    if (WaitForOutput("ACCEPT", 10000)) return true;
    error_ = QString::fromLocal8Bit(Output());
    Stop(process_.get());
    // Only an address clash is retried with a new address; any other error ends the attempts.
    if (!error_.contains(QStringLiteral("in use"))) break;
  }
  return false;
}

void OpenSslServer::Type(const QByteArray& line) {
  // Anything typed goes to s_server's standard input, which it sends to the connected client. The
  // write is given up to 1 s to be delivered.
  process_->write(line);
  process_->waitForBytesWritten(1000);
}

QByteArray OpenSslServer::Output() {
  // Channels are merged, so the accumulated text includes s_server's messages and errors along
  // with the data it received.
  if (process_) output_ += process_->readAll();
  return output_;
}

bool OpenSslServer::WaitForOutput(const QByteArray& text, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!Output().contains(text)) {
    // If the process has exited, there is no point waiting; the output is read one last time so
    // text printed just before exit still counts.
    if (timer.elapsed() > timeout_ms || process_->state() == QProcess::NotRunning) return Output().contains(text);
    process_->waitForReadyRead(50);
  }
  return true;
}

}  // namespace transport_test
