// The login's domain as the console resolves it through the system resolver.
// The test process takes a network namespace and a mount namespace of its
// own: /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf are its files, and
// its name server is a thread of this test on 127.0.0.53 that answers from a
// small table (NXDOMAIN for unknown names). The brand's service host resolves
// to 127.0.0.2 in the namespace, where the service ping finds the host itself.
// Needs root; skipped otherwise.
#include "platform/child_process.h"
#include "platform/server_sockets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

// The address written into resolv.conf below, so that the system resolver inside the namespace
// asks the NameServer thread.
constexpr char kNameServer[] = "127.0.0.53";
// Every name that exists in the table resolves to this address; Answer appends it most significant
// byte first.
constexpr uint32_t kServiceAddress = 0x7f000002;  // 127.0.0.2
// The brand's hosts (brand strings 10006 and 10007).
const QByteArray kServiceHost = "sip.kestrune.example";
const QByteArray kBrandSite = "www.kestrune.example";

// How the name server answers.
enum class DnsMode {
  kTable,        // the brand's names and good.example resolve; slow.example answers after 20 s; others NXDOMAIN
  kAllNxdomain,  // no name exists
  kServfail,     // the server fails every query
};

// Set once in main before QCoreApplication exists; a non-empty text makes initTestCase skip the
// whole class with that text as the reason.
QString g_setup_error;
// Lives as long as the process, so the files bind-mounted over /etc keep existing while the tests
// run.
std::unique_ptr<QTemporaryDir> g_dir;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
QString ErrnoText(const char* what) { return QStringLiteral("%1: %2").arg(what, std::strerror(errno)); }

// Writes the content to a file in g_dir, then bind-mounts that file over the target, which the
// private mount namespace keeps out of sight of other processes. Returns an empty string on
// success, otherwise a text naming the path or target that failed.
QString WriteAndBind(const QString& name, const QByteArray& content, const char* target) {
  const QString path = g_dir->filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return QStringLiteral("cannot write ") + path;
  file.close();
  if (::mount(path.toLocal8Bit().constData(), target, nullptr, MS_BIND, nullptr) != 0) return ErrnoText(target);
  return {};
}

// Run in main() before any thread exists: a mount namespace cannot be taken
// by a process with threads. Namespaces and mounts go with the process.
QString PrepareNamespaces() {
  if (::geteuid() != 0) return QStringLiteral("needs root for namespaces of its own");
  // The new network namespace has only a loopback interface, and it starts down.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return ErrnoText("unshare");
  // Makes every mount in the new namespace private, recursively, so the bind mounts over /etc do
  // not propagate back to the namespace the process came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return ErrnoText("mount private");
  const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"),
                                                                           QStringLiteral("/sbin"),
                                                                           QStringLiteral("/usr/bin")});
  if (ip.isEmpty()) return QStringLiteral("no ip program to bring the loopback up");
  const ChildRunResult up = RunChildProcess(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                                 QStringLiteral("up")}, 5000);
  if (up.end != ChildEnd::kExited || up.exit_status != 0) return QStringLiteral("ip link set lo up failed");
  g_dir = std::make_unique<QTemporaryDir>();
  // One attempt of 2 s: the slow name's answer comes long after the resolver has given up.
  for (const QString& error :
       {WriteAndBind(QStringLiteral("resolv.conf"),
                     QByteArray("nameserver ") + kNameServer + "\noptions timeout:2 attempts:1\n", "/etc/resolv.conf"),
        WriteAndBind(QStringLiteral("hosts"), "127.0.0.1 localhost\n", "/etc/hosts"),
        WriteAndBind(QStringLiteral("nsswitch.conf"), "hosts: files dns\n", "/etc/nsswitch.conf")}) {
    // All three writes and mounts run while the initializer list is built, before the loop starts,
    // so each one is tried; the loop returns only the first error.
    if (!error.isEmpty()) return error;
  }
  return {};
}

// A name server on 127.0.0.53:53 in the test's namespace: one thread, one
// UDP socket, answers from the mode's table. It lives until it is destroyed,
// 120 s at the most.
class NameServer {
 public:
  // The socket is bound before the thread starts. If the bind fails, no thread runs and Ready
  // stays false, which fails the test at QVERIFY.
  explicit NameServer(DnsMode mode) : mode_(mode) {
    ready_ = socket_.Bind(*Ipv4Endpoint::FromDotted(kNameServer, 53)) == 0;
    if (ready_) thread_ = std::thread([this] { Serve(); });
  }
  // Serve looks at stop_ after each wait of at most 50 ms, so the join returns soon after. Delayed
  // replies not yet sent are dropped.
  ~NameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ready() const { return ready_; }
  // The names asked for, as they came (lower case, dotted).
  QStringList Asked() {
    QMutexLocker lock(&mutex_);
    return asked_;
  }

 private:
  // A reply held back until its send time, together with the endpoint that asked.
  struct Delayed {
    QByteArray reply;
    Ipv4Endpoint to;
  };

  // Each pass first sends every delayed reply whose time has come, then waits up to 50 ms for a
  // query, so stop_ and the delay queue are looked at regularly. A datagram shorter than the
  // 12-byte DNS header, or one whose question cannot be read, gets no reply.
  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Keyed by send time, so begin() is always the earliest reply due.
    std::multimap<std::chrono::steady_clock::time_point, Delayed> delayed;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      const auto now = std::chrono::steady_clock::now();
      while (!delayed.empty() && delayed.begin()->first <= now) {
        const Delayed& d = delayed.begin()->second;
        socket_.SendTo(d.to, d.reply.constData(), static_cast<size_t>(d.reply.size()));
        delayed.erase(delayed.begin());
      }
      SocketWaiter waiter;
      waiter.Add(socket_.Handle(), true, false);
      uint32_t error = 0;
      if (waiter.Wait(50, &error) <= 0) continue;
      char buffer[512];
      DatagramPort::Datagram datagram;
      datagram.data = buffer;
      datagram.capacity = sizeof buffer;
      // Takes one datagram per call into a 512-byte buffer, the classic size limit of a DNS
      // message over UDP.
      if (socket_.ReceiveBatch({&datagram, 1}) != 1 || datagram.length < 12) continue;
      const Ipv4Endpoint from = datagram.peer;
      const qsizetype size = static_cast<qsizetype>(datagram.length);
      QByteArray name;
      int qtype = 0;
      qsizetype question_end = 0;
      const QByteArray query(buffer, size);
      if (!ReadQuestion(query, &name, &qtype, &question_end)) continue;
      {
        QMutexLocker lock(&mutex_);
        asked_ << QString::fromLatin1(name);
      }
      const QByteArray reply = Answer(query.left(question_end), name, qtype);
      // The reply for slow.example is held back 20 s. The resolver gives up after its single 2 s
      // attempt, so the reply comes too late to matter, or never, if the server is destroyed
      // first.
      if (mode_ == DnsMode::kTable && name == "slow.example") {
        delayed.emplace(now + std::chrono::seconds(20), Delayed{reply, from});
        continue;
      }
      socket_.SendTo(from, reply.constData(), static_cast<size_t>(reply.size()));
    }
  }

  // Needs exactly one question (bytes 4 and 5). It walks the labels from offset 12 to the zero
  // byte, lowering their case and joining them with dots. A length over 63, which also catches
  // compression pointers, or a label past the end fails. For "\x04good\x07example\x00" the name is
  // "good.example", the type is read from the two bytes after the zero, and end is set to 5 bytes
  // past the zero byte.
  static bool ReadQuestion(const QByteArray& query, QByteArray* name, int* qtype, qsizetype* end) {
    if (static_cast<uint8_t>(query[4]) != 0 || static_cast<uint8_t>(query[5]) != 1) return false;  // one question
    qsizetype at = 12;
    while (at < query.size() && query[at] != 0) {
      const int label = static_cast<uint8_t>(query[at]);
      if (label > 63 || at + 1 + label > query.size()) return false;
      if (!name->isEmpty()) name->append('.');
      name->append(query.mid(at + 1, label).toLower());
      at += 1 + label;
    }
    if (at + 5 > query.size()) return false;
    *qtype = (static_cast<uint8_t>(query[at + 1]) << 8) | static_cast<uint8_t>(query[at + 2]);
    *end = at + 5;
    return true;
  }

  // Copies the header and question, sets the flags and the rcode, and zeroes the answer, authority
  // and additional counts. Only a table name asked as type 1 gets an answer record, which points
  // back to the question's name; other types for such a name get rcode 0 with no answers. In
  // kServfail mode every name gets rcode 2.
  QByteArray Answer(const QByteArray& head_and_question, const QByteArray& name, int qtype) const {
    QByteArray reply = head_and_question;
    reply[2] = static_cast<char>(0x84 | (head_and_question[2] & 0x01));  // response, authoritative, RD copied
    const bool exists = mode_ == DnsMode::kTable && (name == kServiceHost || name == kBrandSite ||
                                                     name == "good.example" || name == "slow.example");
    int rcode = exists ? 0 : 3;  // NXDOMAIN
    if (mode_ == DnsMode::kServfail) rcode = 2;
    reply[3] = static_cast<char>(0x80 | rcode);  // recursion available
    for (int i = 6; i < 12; ++i) reply[i] = 0;
    if (exists && qtype == 1) {
      reply[7] = 1;  // one answer: A 127.0.0.2, TTL 60
      reply.append("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
      for (int shift = 24; shift >= 0; shift -= 8) reply.append(static_cast<char>((kServiceAddress >> shift) & 0xff));
    }
    return reply;
  }

  DnsMode mode_;
  DatagramPort socket_;
  bool ready_ = false;
  // Written by the test thread in the destructor and read by Serve, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards only asked_; the socket and the delay queue are used by Serve alone after construction.
  QMutex mutex_;
  QStringList asked_;
};

}  // namespace

// Lets DnsMode be a QTest data column.
Q_DECLARE_METATYPE(DnsMode)

class LoginDomainTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // If the namespaces could not be set up, every test is skipped, with PrepareNamespaces' reason.
  void initTestCase() {
    if (!g_setup_error.isEmpty()) QSKIP(qPrintable(g_setup_error));
  }
  void LoginDomainThatDoesNotExist_data();
  void LoginDomainThatDoesNotExist();
};

void LoginDomainTest::LoginDomainThatDoesNotExist_data() {
  QTest::addColumn<DnsMode>("mode");
  QTest::addColumn<QString>("login");
  QTest::addColumn<QString>("shown");       // the domain the warning names; empty: no warning
  QTest::addColumn<QString>("asked");       // a name the server must have been asked; empty: none
  QTest::addColumn<QString>("serviceCause");

  // Five labels of 60 letters, each followed by a dot, then "example": 5 × 61 + 7 = 312
  // characters, longer than a DNS name may be. The warning shows its first 64 characters and an
  // ellipsis.
  const QString long_domain = QString(QStringLiteral("abcdefghij").repeated(6) + QLatin1Char('.')).repeated(5) +
                              QStringLiteral("example");
  QTest::newRow("a mistyped domain while the brand's host resolves: a warning first")
      << DnsMode::kTable << QStringLiteral("demo@typo.example") << QStringLiteral("typo.example")
      << QStringLiteral("typo.example") << QStringLiteral("ok");
  QTest::newRow("a domain that resolves: no warning, the checks go to its address")
      << DnsMode::kTable << QStringLiteral("demo@good.example") << QString() << QStringLiteral("good.example")
      << QStringLiteral("ok");
  // The server must see the ASCII form the row gives, while the warning names the domain as the
  // user typed it.
  QTest::newRow("an international domain is asked for in its ASCII form and named as typed")
      << DnsMode::kTable << QStringLiteral("demo@пример.испытание") << QStringLiteral("пример.испытание")
      << QStringLiteral("xn--e1afmkfd.xn--80akhbyknj4f") << QStringLiteral("ok");
  QTest::newRow("a domain of over 300 characters is no name: a warning naming its start")
      << DnsMode::kTable << QStringLiteral("demo@") + long_domain << long_domain.left(64) + QChar(0x2026) << QString()
      << QStringLiteral("ok");
  // Going by rows 810, 822 and 825, the warning is given only when the brand's service host
  // resolves; when it does not, the service check reports the fault instead.
  QTest::newRow("the brand's host does not exist either: no warning, the service check names the fault")
      << DnsMode::kAllNxdomain << QStringLiteral("demo@typo.example") << QString() << QStringLiteral("typo.example")
      << QStringLiteral("service-not-resolved");
  QTest::newRow("the name server fails: no warning")
      << DnsMode::kServfail << QStringLiteral("demo@typo.example") << QString() << QStringLiteral("typo.example")
      << QStringLiteral("service-not-resolved");
  // With one attempt of 2 s in resolv.conf, the run must end long before the 20 s reply, without a
  // warning.
  QTest::newRow("the domain's answer would come after 20 s: the resolver gives up, no warning, no hang")
      << DnsMode::kTable << QStringLiteral("demo@slow.example") << QString() << QStringLiteral("slow.example")
      << QStringLiteral("ok");
}

// Each row starts a new name server in its mode and runs the console with only the service check,
// writing both JSON and log, with up to 60 s to finish. The results hold the warning first, when
// there is one, then the service check, hence one or two entries.
void LoginDomainTest::LoginDomainThatDoesNotExist() {
  QFETCH(DnsMode, mode);
  QFETCH(QString, login);
  QFETCH(QString, shown);
  QFETCH(QString, asked);
  QFETCH(QString, serviceCause);
  NameServer server(mode);
  QVERIFY(server.Ready());
  QTemporaryDir dir;
  const QString json = dir.filePath(QStringLiteral("run.json"));
  const QString log = dir.filePath(QStringLiteral("run.log"));
  QProcess cli;
  QElapsedTimer timer;
  timer.start();
  cli.start(QStringLiteral(REVIZERAR_CLI),
            {QStringLiteral("--login"), login, QStringLiteral("--check"), QStringLiteral("service"),
             QStringLiteral("--json"), json, QStringLiteral("--log"), log});
  QVERIFY(cli.waitForFinished(60000));
  qInfo("run took %lld ms", static_cast<long long>(timer.elapsed()));
  QFile file(json);
  // If the JSON is missing, the console's stderr is shown as the failure message.
  QVERIFY2(file.open(QIODevice::ReadOnly), cli.readAllStandardError().constData());
  const QJsonObject run = QJsonDocument::fromJson(file.readAll()).object();
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), shown.isEmpty() ? 1 : 2);
  QFile log_file(log);
  QVERIFY(log_file.open(QIODevice::ReadOnly));
  const QString log_text = QString::fromUtf8(log_file.readAll());

  if (!shown.isEmpty()) {
    const QJsonObject warning = results[0].toObject();
    QCOMPARE(warning[QStringLiteral("rating")].toString(), QStringLiteral("warning"));
    QCOMPARE(warning[QStringLiteral("cause")].toString(), QStringLiteral("login-domain-unresolved"));
    QCOMPARE(warning[QStringLiteral("title")].toString(), QStringLiteral("Домен логина не найден"));
    QCOMPARE(warning[QStringLiteral("value")].toString(), shown);
    // %1 is the domain as shown in the warning, %2 the brand's service host the checks fall back
    // to.
    QCOMPARE(warning[QStringLiteral("recommendation")].toString(),
             QStringLiteral("Домен %1 из логина не существует: DNS отвечает, что такого имени нет. Программа-телефон "
                            "с этим логином не сможет подключиться к сервису. Проверки выполнены с сервером %2 по "
                            "умолчанию. Проверьте, нет ли опечатки в логине (в части после «@»), либо проверьте "
                            "настройки DNS.")
                 .arg(shown, QString::fromLatin1(kServiceHost)));
    QVERIFY2(log_text.contains(QStringLiteral("does not exist; the checks use ") + QString::fromLatin1(kServiceHost)),
             qPrintable(log_text));
    // A warning with advice: the run is no longer excellent.
    QCOMPARE(run[QStringLiteral("overall")].toObject()[QStringLiteral("rating")].toString(),
             QStringLiteral("satisfactory"));
  }
  const QJsonObject service = results.last().toObject();
  QCOMPARE(service[QStringLiteral("check")].toString(), QStringLiteral("service"));
  QCOMPARE(service[QStringLiteral("cause")].toString(), serviceCause);
  if (login.endsWith(u"@good.example")) {
    QVERIFY(log_text.startsWith(QStringLiteral("SRV-request successful. Domain ip:127.0.0.2\r\n")));
  } else {
    QVERIFY2(log_text.contains(QStringLiteral("Can't get ip by service name. Error=")), qPrintable(log_text));
  }
  // Only presence is checked: the server may also have been asked other names, such as the brand's
  // hosts.
  if (!asked.isEmpty()) QVERIFY2(server.Asked().contains(asked), qPrintable(server.Asked().join(u' ')));
  // A name longer than DNS allows never reaches the server.
  for (const QString& name : server.Asked()) QVERIFY2(name.size() <= 253, qPrintable(name));
}

// PrepareNamespaces runs before QCoreApplication is built. Its error is kept, not acted on here,
// so initTestCase can skip and the reason shows in the test output; QTEST_MAIN is not used because
// this setup must come first.
int main(int argc, char** argv) {
  g_setup_error = PrepareNamespaces();
  QCoreApplication app(argc, argv);
  LoginDomainTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "login_domain_test.moc"
