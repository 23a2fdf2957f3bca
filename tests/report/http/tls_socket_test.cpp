// The TLS socket against real peers on loopback: openssl s_server with
// certificates made by the openssl command, and the HTTP test server's raw
// modes for peers that break off or never speak.
#include "platform/error_codes.h"
#include "report/http/tls_socket.h"
#include "transport_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <thread>

using namespace transport_test;

namespace {

// Each of the 62 characters is drawn with equal chance; the bound is 62 rather than sizeof
// kLetters because the array's 63rd element is the terminating null.
QByteArray RandomText(int size) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray text(size, Qt::Uninitialized);
  for (char& c : text) c = kLetters[QRandomGenerator::global()->bounded(62)];
  return text;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // True only when the file could be opened and every byte of `bytes` was written.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads until the peer ends the connection (or `limit` bytes), `chunk` bytes a call.
QByteArray ReadAll(CSecureEvtSyncSocket& socket, uint32_t chunk, int limit = 1 << 20) {
  QByteArray all;
  QByteArray buffer(static_cast<qsizetype>(chunk), '\0');
  while (all.size() < limit) {
    uint32_t length = chunk;
    // A failed read or a zero-length read both end the loop, so the result holds whatever arrived
    // before the peer closed or the read failed.
    if (!socket.Read(buffer.data(), &length) || length == 0) break;
    // A length beyond the buffer breaks the Read contract; returning a marker text instead of data
    // makes every later startsWith/endsWith comparison fail visibly.
    if (length > chunk) return "read reported more than asked";
    all.append(buffer.constData(), length);
  }
  return all;
}

bool WriteText(CSecureEvtSyncSocket& socket, const QByteArray& text) {
  // A single buffer covers the whole text; success means Write returned true and reported exactly
  // text.size() bytes as sent.
  const CSecureEvtSyncSocket::WriteBuffer buffer{text.constData(), static_cast<uint32_t>(text.size())};
  uint32_t sent = 0;
  return socket.Write(&buffer, 1, &sent) && sent == static_cast<uint32_t>(text.size());
}

}  // namespace

class TlsSocketTest : public QObject {
  Q_OBJECT

 private:
  // Holds the temporary folder with every key, certificate and page file; ConnectSelfSigned and
  // the server tests run s_server inside it.
  CertificateFactory certs_;
  // The random body written to page.txt in initTestCase; the -WWW tests compare the tail of each
  // answer against it.
  QByteArray page_;

  // Starts s_server on port 9100 with the self-signed certificate and `extra`
  // options and connects `socket` to it with a 5 s time-out. Returns what
  // failed, empty when both succeeded.
  QString ConnectSelfSigned(OpenSslServer& server, CSecureEvtSyncSocket& socket, const QStringList& extra = {}) {
    // Start runs s_server with the certificate folder as its working directory, so the relative
    // names self.pem and self.key resolve there.
    if (!server.Start(9100,
                      QStringList{QStringLiteral("-cert"), QStringLiteral("self.pem"), QStringLiteral("-key"),
                                  QStringLiteral("self.key")} + extra,
                      certs_.Folder())) {
      return server.Error();
    }
    // The time-out is set before Connect because the TLS handshake runs inside Connect and must be
    // bounded by it.
    socket.SetTimeout(5000);
    if (!socket.Connect(server.Host(), 9100)) return QStringLiteral("connect failed, error %1").arg(socket.LastError());
    return {};
  }

 private Q_SLOTS:
  void initTestCase() {
    // The authorities come first because Issued signs with the issuer's .pem and .key, which must
    // already exist in the folder.
    QVERIFY2(certs_.Authority(QStringLiteral("ca"), QStringLiteral("Upload Test CA")), qPrintable(certs_.Error()));
    QVERIFY2(certs_.Authority(QStringLiteral("client-ca"), QStringLiteral("Client CA")), qPrintable(certs_.Error()));
    QVERIFY2(certs_.Authority(QStringLiteral("other-ca"), QStringLiteral("Other CA")), qPrintable(certs_.Error()));
    QVERIFY2(certs_.SelfSigned(QStringLiteral("self"), QStringLiteral("127.0.0.1")), qPrintable(certs_.Error()));
    const QStringList server = {QStringLiteral("extendedKeyUsage=serverAuth"),
                                QStringLiteral("subjectAltName=DNS:upload.test")};
    // Signed by "ca", which the socket has no reason to trust; the table in
    // serverCertificatePolicy expects it to be accepted anyway.
    QVERIFY2(certs_.Issued(QStringLiteral("leaf"), QStringLiteral("upload.test"), QStringLiteral("ca"), server),
             qPrintable(certs_.Error()));
    // Valid and server-capable, but named only for a different host, so it exercises the host-name
    // check.
    QVERIFY2(certs_.Issued(QStringLiteral("other-name"), QStringLiteral("other.example"), QStringLiteral("ca"),
                           {QStringLiteral("subjectAltName=DNS:other.example")}),
             qPrintable(certs_.Error()));
    // The validity window has already ended, so the handshake must fail with kCertExpired.
    QVERIFY2(certs_.Issued(QStringLiteral("expired"), QStringLiteral("upload.test"), QStringLiteral("ca"), server,
                           QStringLiteral("20200101000000Z"), QStringLiteral("20200201000000Z")),
             qPrintable(certs_.Error()));
    // The validity window has not yet started; the socket reports this with the same kCertExpired
    // code as an expired certificate.
    QVERIFY2(certs_.Issued(QStringLiteral("future"), QStringLiteral("upload.test"), QStringLiteral("ca"), server,
                           QStringLiteral("20990101000000Z"), QStringLiteral("20990201000000Z")),
             qPrintable(certs_.Error()));
    // Signed by "ca" but marked for client use only, which the socket refuses when a server
    // presents it.
    QVERIFY2(certs_.Issued(QStringLiteral("client-usage"), QStringLiteral("upload.test"), QStringLiteral("ca"),
                           {QStringLiteral("extendedKeyUsage=clientAuth")}),
             qPrintable(certs_.Error()));
    const QStringList client = {QStringLiteral("extendedKeyUsage=clientAuth")};
    // The only client certificate whose issuer is in the CA file handed to s_server, so it is the
    // one expected to be sent.
    QVERIFY2(certs_.Issued(QStringLiteral("client-one"), QStringLiteral("client one"), QStringLiteral("client-ca"), client),
             qPrintable(certs_.Error()));
    // A client certificate from an authority the server does not name, so the socket must not
    // offer it.
    QVERIFY2(certs_.Issued(QStringLiteral("client-other"), QStringLiteral("client other"), QStringLiteral("other-ca"),
                           client),
             qPrintable(certs_.Error()));
    // Issued by the server-named client CA but usable only for servers, so the usage check alone
    // keeps it from being offered.
    QVERIFY2(certs_.Issued(QStringLiteral("client-server-usage"), QStringLiteral("client wrong usage"),
                           QStringLiteral("client-ca"), {QStringLiteral("extendedKeyUsage=serverAuth")}),
             qPrintable(certs_.Error()));
    // A page of several records for s_server -WWW to serve.
    page_ = RandomText(40000);
    // s_server -WWW serves files relative to its working directory, which is this same folder.
    QVERIFY(WriteFile(certs_.Path(QStringLiteral("page.txt")), page_));
  }

  void tlsFollowsThePortAlone_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    // The flag is expected to depend only on the port number: 443 and 9100 switch TLS on, while
    // 8443 and 80 leave it off.
    QTest::newRow("443 is TLS") << 443 << true;
    QTest::newRow("9100 is TLS like 443") << 9100 << true;
    QTest::newRow("8443 is plain despite looking like https") << 8443 << false;
    QTest::newRow("80 is plain") << 80 << false;
  }
  void tlsFollowsThePortAlone() {
    QFETCH(int, port);
    QFETCH(bool, tls);
    // Nothing listens there: the connect is refused, after the port decided about TLS.
    CSecureEvtSyncSocket socket;
    // A random loopback address has no listener on it, so Connect fails at once with ECONNREFUSED,
    // yet TlsOn has already been set from the port.
    QVERIFY(!socket.Connect(RandomLoopbackAddress(), static_cast<uint16_t>(port)));
    QCOMPARE(socket.LastError(), uint32_t(ECONNREFUSED));
    QCOMPARE(socket.TlsOn(), tls);
  }

  void serverCertificatePolicy_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("send_chain");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint32_t>("error");
    QTest::newRow("self-signed root accepted") << 9100 << "self" << false << true << 0u;
    // An untrusted chain, a host-name mismatch and a self-signed root are all accepted; only the
    // validity window and the key usage are enforced.
    QTest::newRow("untrusted authority, leaf alone, accepted") << 9100 << "leaf" << false << true << 0u;
    QTest::newRow("untrusted authority with its chain accepted") << 9100 << "leaf" << true << true << 0u;
    QTest::newRow("host name mismatch accepted") << 9100 << "other-name" << false << true << 0u;
    QTest::newRow("expired refused") << 9100 << "expired" << false << false << ErrorCode::kCertExpired;
    QTest::newRow("not yet valid refused") << 9100 << "future" << false << false << ErrorCode::kCertExpired;
    QTest::newRow("certificate not for servers refused")
        << 9100 << "client-usage" << false << false << ErrorCode::kCertWrongUsage;
    QTest::newRow("port 443: self-signed accepted") << 443 << "self" << false << true << 0u;
    QTest::newRow("port 443: expired refused") << 443 << "expired" << false << false << ErrorCode::kCertExpired;
  }
  void serverCertificatePolicy() {
    QFETCH(int, port);
    QFETCH(QString, cert);
    QFETCH(bool, send_chain);
    QFETCH(bool, accepted);
    QFETCH(uint32_t, error);
    // Binding a port below 1024 needs root, so those rows are skipped for other users.
    if (port < 1024 && !IsRoot()) QSKIP("port 443 needs root");
    QStringList args = {QStringLiteral("-cert"), cert + QStringLiteral(".pem"), QStringLiteral("-key"),
                        cert + QStringLiteral(".key"), QStringLiteral("-WWW")};
    // -cert_chain sends the issuing certificate along with the leaf, so both ways of presenting
    // the same leaf get tested.
    if (send_chain) args << QStringLiteral("-cert_chain") << QStringLiteral("ca.pem");
    OpenSslServer server;
    QVERIFY2(server.Start(port, args, certs_.Folder()), qPrintable(server.Error()));

    CSecureEvtSyncSocket socket;
    socket.SetTimeout(5000);
    const bool connected = socket.Connect(server.Host(), static_cast<uint16_t>(port));
    QCOMPARE(connected, accepted);
    if (!accepted) {
      // On a refusal the exact error code is checked and the socket must not remain
      // half-connected.
      QCOMPARE(socket.LastError(), error);
      QVERIFY(!socket.IsConnected());
      return;
    }
    QVERIFY(socket.TlsOn());
    QVERIFY(WriteText(socket, "GET /page.txt HTTP/1.0\r\n\r\n"));
    const QByteArray answer = ReadAll(socket, 8192);
    // -WWW puts status and header lines in front of the file, so only the end of the answer is
    // compared with the page.
    QVERIFY2(answer.endsWith(page_), answer.left(200).constData());
  }

  void clientCertificateFromPersonalStore_data() {
    QTest::addColumn<QStringList>("store");  // certificates put into the store ("name", "name:split", "name:encrypted")
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("note");  // file named by the socket's note of a skipped certificate; empty: no note
    QTest::newRow("certificate of a named authority is sent")
        << QStringList{"client-other", "client-one"} << false << true << "client one" << "";
    QTest::newRow("key in a file of its own beside the certificate")
        << QStringList{"client-one:split"} << false << true << "client one" << "";
    QTest::newRow("certificate of another authority is not offered")
        << QStringList{"client-other"} << false << true << "" << "";
    QTest::newRow("certificate without client usage is not offered")
        << QStringList{"client-server-usage"} << false << true << "" << "";
    QTest::newRow("empty store: the handshake goes on without one") << QStringList{} << false << true << "" << "";
    // With -Verify the server demands a certificate; with an empty store the handshake itself must
    // fail.
    QTest::newRow("server that insists is refused the connection") << QStringList{} << true << false << "" << "";
    // No passphrase is ever asked for (OpenSSL would prompt on the terminal
    // and the upload would wait for ever): the certificate is skipped, said so.
    QTest::newRow("encrypted key: skipped with a note")
        << QStringList{"client-one:encrypted"} << false << true << "" << "client-one.pem";
    QTest::newRow("encrypted key in its own file: skipped with a note")
        << QStringList{"client-one:split-encrypted"} << false << true << "" << "client-one.crt";
  }
  void clientCertificateFromPersonalStore() {
    QFETCH(QStringList, store);
    QFETCH(bool, required);
    QFETCH(bool, connects);
    QFETCH(QString, sent);
    QFETCH(QString, note);
    QTemporaryDir folder;
    const QString store_path = folder.filePath(QStringLiteral("certificates"));
    QVERIFY(QDir().mkpath(store_path));
    for (const QString& entry : store) {
      // The part before the colon names the certificate files; the suffix picks the layout. For
      // example, "client-one:split-encrypted" gives the name client-one, matches both "encrypted"
      // and ":split", and so produces client-one.crt plus an encrypted client-one.key.
      const QString name = entry.section(u':', 0, 0);
      QFile cert(certs_.Path(name + QStringLiteral(".pem")));
      QFile key(certs_.Path(name + QStringLiteral(".key")));
      QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
      const QByteArray cert_pem = cert.readAll();
      QByteArray key_pem = key.readAll();
      if (entry.endsWith(QStringLiteral("encrypted"))) {
        QProcess openssl;
        // openssl pkey re-encrypts the key read from standard input with a passphrase and writes
        // the result to standard output.
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-aes-128-cbc"),
                                                  QStringLiteral("-passout"), QStringLiteral("pass:Secret-42")});
        QVERIFY(openssl.waitForStarted());
        openssl.write(key_pem);
        openssl.closeWriteChannel();
        QVERIFY(openssl.waitForFinished(10000) && openssl.exitCode() == 0);
        key_pem = openssl.readAllStandardOutput();
        // An encrypted PEM key carries ENCRYPTED in its header line; this proves the conversion
        // really happened.
        QVERIFY(key_pem.contains("ENCRYPTED"));
      }
      if (entry.contains(QStringLiteral(":split"))) {
        QVERIFY(WriteFile(store_path + u'/' + name + QStringLiteral(".crt"), cert_pem));
        QVERIFY(WriteFile(store_path + u'/' + name + QStringLiteral(".key"), key_pem));
      } else {
        // Without ":split" the certificate and key share one .pem file, certificate first.
        QVERIFY(WriteFile(store_path + u'/' + name + QStringLiteral(".pem"), cert_pem + key_pem));
      }
    }
    qputenv("REVIZERAR_CERT_STORE", store_path.toUtf8());
    QCOMPARE(CSecureEvtSyncSocket::PersonalStorePath(), store_path);

    // TLS 1.2 makes a refusal of the client's certificate part of the handshake.
    QStringList args = {QStringLiteral("-cert"), QStringLiteral("self.pem"), QStringLiteral("-key"),
                        QStringLiteral("self.key"), QStringLiteral("-CAfile"), QStringLiteral("client-ca.pem"),
                        required ? QStringLiteral("-Verify") : QStringLiteral("-verify"), QStringLiteral("1")};
    if (required) args << QStringLiteral("-no_tls1_3");
    OpenSslServer server;
    QVERIFY2(server.Start(9100, args, certs_.Folder()), qPrintable(server.Error()));
    CSecureEvtSyncSocket socket;
    socket.SetTimeout(5000);
    const bool connected = socket.Connect(server.Host(), 9100);
    // The variable is cleared right after Connect and before any check can return early, because
    // the store is only read during the connect.
    qunsetenv("REVIZERAR_CERT_STORE");
    QCOMPARE(connected, connects);
    if (!connects) return;
    if (note.isEmpty()) {
      QCOMPARE(socket.Notes(), QStringList());
    } else {
      QCOMPARE(socket.Notes().size(), 1);
      // The note has to name the full path of the skipped file and mention the passphrase.
      QVERIFY2(socket.Notes()[0].contains(store_path + u'/' + note) && socket.Notes()[0].contains(u"passphrase"),
               qPrintable(socket.Notes()[0]));
    }
    QVERIFY(socket.ClientCertificateSubject().contains(sent));
    QCOMPARE(socket.ClientCertificateSubject().isEmpty(), sent.isEmpty());
    QVERIFY(WriteText(socket, "after handshake\n"));
    // s_server prints what it receives, so seeing the text proves the connection still works after
    // the handshake.
    QVERIFY2(server.WaitForOutput("after handshake", 5000), server.Output().constData());
    const QByteArray output = server.Output();
    if (sent.isEmpty()) {
      // s_server prints a "Client certificate" section only when the client sent one; its absence
      // confirms that nothing was offered.
      QVERIFY2(!output.contains("Client certificate"), output.constData());
    } else {
      QVERIFY2(output.contains("CN = " + sent.toUtf8()), output.constData());
    }
  }

  void readsCarryOverWhatDoesNotFit_data() {
    QTest::addColumn<uint32_t>("chunk");
    QTest::newRow("1 byte per read") << 1u;
    // Chunk sizes from 1 byte up to beyond a 16384-byte record force plaintext left over from a
    // record to be carried into the next Read.
    QTest::newRow("10 bytes, far less than a record") << 10u;
    QTest::newRow("1000 bytes, records split across reads") << 1000u;
    QTest::newRow("one record") << 16384u;
    QTest::newRow("more than a record") << 65536u;
  }
  void readsCarryOverWhatDoesNotFit() {
    QFETCH(uint32_t, chunk);
    OpenSslServer server;
    CSecureEvtSyncSocket socket;
    const QString failure = ConnectSelfSigned(server, socket, {QStringLiteral("-WWW")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(WriteText(socket, "GET /page.txt HTTP/1.0\r\n\r\n"));
    // The 40000-byte page spans several records, so every chunk size except the largest leaves
    // part of a record for later reads.
    const QByteArray answer = ReadAll(socket, chunk);
    // This is the status line that s_server -WWW writes in front of a file it serves.
    QVERIFY2(answer.startsWith("HTTP/1.0 200 ok\r\n"), answer.left(100).constData());
    QVERIFY(answer.endsWith("\r\n\r\n" + page_));
    // The peer has ended the TLS connection: reads keep answering true with nothing.
    char byte = 0;
    uint32_t length = 1;
    QVERIFY(socket.Read(&byte, &length));
    QCOMPARE(length, 0u);
  }

  // The rest of a record that did not fit is served at once from what was
  // kept: the peer says nothing more, so a read that went to the network
  // would wait the whole time-out and come back empty.
  void restOfARecordComesWithoutTheNetwork() {
    OpenSslServer server;
    CSecureEvtSyncSocket socket;
    const QString failure = ConnectSelfSigned(server, socket);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The exchange confirms the handshake is finished before anything is typed into s_server for
    // the client.
    QVERIFY(WriteText(socket, "ready\n"));
    QVERIFY(server.WaitForOutput("ready", 5000));
    // Text written to s_server's standard input is sent to the client as application data.
    server.Type("hello world\n");  // one record
    char buffer[16] = {};
    // Only 5 of the record's 12 bytes are requested, so the other 7 must be kept by the socket.
    uint32_t length = 5;
    QVERIFY(socket.Read(buffer, &length));
    QCOMPARE(QByteArray(buffer, length), QByteArray("hello"));
    QElapsedTimer timer;
    timer.start();
    length = 7;
    QVERIFY(socket.Read(buffer, &length));
    QCOMPARE(QByteArray(buffer, length), QByteArray(" world\n"));
    // A second read that waited on the network would take the full 5 s time-out, so anything under
    // 1 s shows it was served from the kept bytes.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
  }

  void writeOfAnySizeIsSent_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("small") << 10 << 5;
    QTest::newRow("one byte below a record") << 16383 << 0;
    QTest::newRow("exactly a record") << 16384 << 0;
    // Exercises one buffer that must be split into many records, followed by a second buffer in
    // the same call.
    QTest::newRow("many records in one buffer, then a second buffer") << 100000 << 20000;
  }
  void writeOfAnySizeIsSent() {
    QFETCH(int, first);
    QFETCH(int, second);
    OpenSslServer server;
    CSecureEvtSyncSocket socket;
    const QString failure = ConnectSelfSigned(server, socket);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QByteArray a = RandomText(first);
    // The marker at the end gives the server side a text to wait for once all bytes have arrived.
    const QByteArray b = RandomText(second) + "<end of write>";
    const CSecureEvtSyncSocket::WriteBuffer buffers[2] = {{a.constData(), static_cast<uint32_t>(a.size())},
                                                          {b.constData(), static_cast<uint32_t>(b.size())}};
    uint32_t sent = 0;
    QVERIFY(socket.Write(buffers, 2, &sent));
    // `sent` counts both buffers together, e.g. 100000 + 20000 + 14 marker bytes = 120014 for the
    // last row.
    QCOMPARE(sent, static_cast<uint32_t>(a.size() + b.size()));
    QVERIFY(server.WaitForOutput("<end of write>", 5000));
    // The two buffers must arrive contiguous and in order, with nothing lost or duplicated at
    // record boundaries.
    QVERIFY(server.Output().contains(a + b));
  }

  void renegotiationDuringReadIsAnswered() {
    OpenSslServer server;
    CSecureEvtSyncSocket socket;
    // Renegotiation does not exist in TLS 1.3, so the server is held to TLS 1.2 for the "r"
    // command to work.
    const QString failure = ConnectSelfSigned(server, socket, {QStringLiteral("-no_tls1_3")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(WriteText(socket, "hello\n"));
    QVERIFY(server.WaitForOutput("hello", 5000));
    // "r" alone on a line makes s_server ask for a new handshake; a line read
    // together with it would be dropped, so the next one waits a little.
    server.Type("r\n");
    QThread::msleep(300);
    server.Type("after renegotiation\n");
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Reads repeat until the line arrives or 5 s pass; each Read must succeed while the
    // renegotiation handshake is handled inside it.
    while (!received.contains("after renegotiation\n") && timer.elapsed() < 5000) {
      char buffer[256];
      uint32_t length = sizeof buffer;
      // The error code is shown in hex to make a failing read easier to identify.
      QVERIFY2(socket.Read(buffer, &length), qPrintable(QString::number(socket.LastError(), 16)));
      received.append(buffer, length);
    }
    QVERIFY2(received.contains("after renegotiation\n"),
             (received + " / error " + QByteArray::number(socket.LastError(), 16) + " / " + server.Output().right(600)).constData());
    // A write after the renegotiation shows that the new session keys work in both directions.
    QVERIFY(WriteText(socket, "still talking\n"));
    QVERIFY(server.WaitForOutput("still talking", 5000));
  }

  void closeEndsTheSessionWithCloseNotify() {
    OpenSslServer server;
    CSecureEvtSyncSocket socket;
    const QString failure = ConnectSelfSigned(server, socket);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(WriteText(socket, "bye\n"));
    QVERIFY(server.WaitForOutput("bye", 5000));
    // Close sends a close-notify; IsConnected must turn false at once.
    socket.Close();
    QVERIFY(!socket.IsConnected());
    // s_server says DONE for a peer's close-notify and reports an error for a bare end of stream.
    QVERIFY2(server.WaitForOutput("DONE", 5000), server.Output().constData());
    QVERIFY2(!server.Output().contains("unexpected eof"), server.Output().constData());
    socket.Close();  // a second close is harmless
  }

  void hostilePeerEndsTheConnect_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<uint32_t>("error");
    QTest::newRow("closes in the middle of the handshake") << "close" << uint32_t(ECONNRESET);
    QTest::newRow("never answers the handshake") << "silent" << uint32_t(ETIMEDOUT);
  }
  void hostilePeerEndsTheConnect() {
    QFETCH(QString, raw);
    QFETCH(uint32_t, error);
    HttpTestServer server;
    HttpTestServer::Options options;
    options.port = 9100;
    // The raw mode makes the test server behave badly instead of speaking HTTP: "close" drops the
    // connection mid-handshake and "silent" accepts but never answers.
    options.raw = raw;
    options.lifetime_s = 20;
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    CSecureEvtSyncSocket socket;
    // A short 700 ms time-out bounds the silent case, so it has to end well below the 3000 ms
    // checked below.
    socket.SetTimeout(700);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!socket.Connect(server.Host(), 9100));
    // Each misbehaviour has its own error: a reset connection gives ECONNRESET and the silent peer
    // gives ETIMEDOUT.
    QCOMPARE(socket.LastError(), error);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!socket.IsConnected());
  }

  void abortEndsAWaitAtOnce() {
    HttpTestServer server;
    HttpTestServer::Options options;
    options.port = 9100;
    options.raw = QStringLiteral("silent");
    options.lifetime_s = 20;
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    CSecureEvtSyncSocket socket;
    // The 10 s time-out is far longer than the 3 s limit checked below, so only Abort can end the
    // connect in time.
    socket.SetTimeout(10000);
    QElapsedTimer timer;
    timer.start();
    // The abort comes from a second thread 200 ms in, while Connect is blocked waiting on the
    // silent server.
    std::thread aborter([&socket] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      socket.Abort();
    });
    const bool connected = socket.Connect(server.Host(), 9100);
    // The thread is joined before any check that could return, because destroying a joinable
    // std::thread calls std::terminate.
    aborter.join();
    QVERIFY(!connected);
    // An aborted wait is reported as ECANCELED rather than as a time-out.
    QCOMPARE(socket.LastError(), uint32_t(ECANCELED));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
  }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TlsSocketTest)
#include "tls_socket_test.moc"
