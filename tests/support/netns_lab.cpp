/*
 * Builds a lab of network namespaces by running the ip tool, named "rvz" + tag + process id + "-"
 * + node, and records each namespace and /etc/netns directory it makes so the destructor can
 * remove them. A failing step writes error_, and every step that goes through Run() does nothing
 * afterwards, so Error() names the first failure. Building a lab also removes namespaces whose
 * owning process no longer exists.
 */
#include "tests/support/netns_lab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr char kNamePrefix[] = "rvz";
const QString kEtcNetns = QStringLiteral("/etc/netns");

// Signal 0 only checks that the pid exists; EPERM means it exists under another user, so it counts
// as alive.
bool ProcessAlive(qint64 pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void RemoveNamespace(const QString& name) {
  // The exit code is ignored, so deleting a namespace that is already gone does no harm; its
  // /etc/netns directory is removed either way.
  QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), name});
  QDir(kEtcNetns + QLatin1Char('/') + name).removeRecursively();
}

// Labs of test processes that died (a crash, a kill on time-out) are removed.
void SweepDeadLabs() {
  QProcess list;
  list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
  list.waitForFinished(10000);
  // For "rvzicmp1234-router", capture 1 is the whole name and capture 2 is the pid 1234. The match
  // is anchored at the start only, so text that ip adds after the name is ignored. The tag must be
  // lowercase letters for the pid to be split off.
  static const QRegularExpression name(QStringLiteral("^(%1[a-z]+(\\d+)-[a-z0-9]+)").arg(QLatin1String(kNamePrefix)));
  const QStringList lines = QString::fromLocal8Bit(list.readAllStandardOutput()).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = name.match(line);
    if (m.hasMatch() && !ProcessAlive(m.captured(2).toLongLong())) RemoveNamespace(m.captured(1));
  }
  // A second pass catches /etc/netns directories whose namespace has already been deleted.
  for (const QString& dir : QDir(kEtcNetns).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch m = name.match(dir);
    if (m.hasMatch() && !ProcessAlive(m.captured(2).toLongLong())) QDir(kEtcNetns + QLatin1Char('/') + dir).removeRecursively();
  }
}

}  // namespace

NetnsLab::NetnsLab(const QString& tag)
    : prefix_(QStringLiteral("%1%2%3-").arg(QLatin1String(kNamePrefix), tag).arg(QCoreApplication::applicationPid())) {
  // Runs before this lab makes anything; its own pid is alive, so its names are never swept.
  SweepDeadLabs();
}

NetnsLab::~NetnsLab() {
  // Namespaces are deleted in the reverse order of their creation.
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) RemoveNamespace(*it);
  for (const QString& dir : etc_dirs_) QDir(dir).removeRecursively();
  if (made_etc_netns_) QDir().rmdir(kEtcNetns);  // only when empty: other labs may use it
}

QString NetnsLab::Name(const QString& node) const { return prefix_ + node; }

void NetnsLab::Run(const QString& program, const QStringList& args, const QByteArray& input) {
  // After a failure, later steps are skipped, so error_ keeps the first cause.
  if (!Ok()) return;
  QProcess process;
  process.start(program, args);
  if (!input.isEmpty()) process.write(input);
  // Standard input is closed even when nothing was written, so a program that reads it, such as
  // "nft -f -", sees end of input instead of waiting.
  process.closeWriteChannel();
  // A run counts as failed when it takes more than 30 s, crashes or exits non-zero; its error
  // output goes into the message.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error_ = QStringLiteral("%1 %2 failed: %3").arg(program, args.join(QLatin1Char(' ')),
                                                      QString::fromLocal8Bit(process.readAllStandardError()));
  }
}

void NetnsLab::Ip(const QStringList& args) { Run(QStringLiteral("ip"), args); }

void NetnsLab::AddHost(const QString& node) {
  Ip({QStringLiteral("netns"), QStringLiteral("add"), Name(node)});
  // A name is recorded only when the add succeeded, so the destructor never deletes a namespace
  // this lab did not make.
  if (Ok()) namespaces_.push_back(Name(node));
  Ip({QStringLiteral("-n"), Name(node), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
      QStringLiteral("up")});
}

void NetnsLab::AddRouter(const QString& node) {
  AddHost(node);
  Sysctl(node, QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"));
  // A mask of 0 takes every ICMP type out of rate limiting, and a limit of 0 turns the limit off.
  Sysctl(node, QStringLiteral("net.ipv4.icmp_ratemask"), QStringLiteral("0"));
  Sysctl(node, QStringLiteral("net.ipv4.icmp_ratelimit"), QStringLiteral("0"));
}

void NetnsLab::Connect(const QString& node_a, const QString& address_a, const QString& node_b,
                       const QString& address_b) {
  // Devices are made inside their namespaces: no name is ever taken outside the lab.
  const QString dev_a = QStringLiteral("v%1a").arg(links_);
  // links_ numbers the pairs: the first call makes v0a and v0b, the second makes v1a and v1b.
  const QString dev_b = QStringLiteral("v%1b").arg(links_);
  ++links_;
  // Each end is created directly inside its own namespace.
  Ip({QStringLiteral("link"), QStringLiteral("add"), dev_a, QStringLiteral("netns"), Name(node_a),
      QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), dev_b,
      QStringLiteral("netns"), Name(node_b)});
  AddAddress(node_a, dev_a, address_a);
  AddAddress(node_b, dev_b, address_b);
  // Both ends are brought up after their addresses are set.
  for (const auto& [node, dev] : {std::pair{node_a, dev_a}, std::pair{node_b, dev_b}}) {
    Ip({QStringLiteral("-n"), Name(node), QStringLiteral("link"), QStringLiteral("set"), dev, QStringLiteral("up")});
  }
}

void NetnsLab::AddAddress(const QString& node, const QString& device, const QString& address) {
  Ip({QStringLiteral("-n"), Name(node), QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"),
      device});
}

void NetnsLab::Route(const QString& node, const QStringList& args) {
  Ip(QStringList{QStringLiteral("-n"), Name(node), QStringLiteral("route"), QStringLiteral("add")} + args);
}

void NetnsLab::Sysctl(const QString& node, const QString& key, const QString& value) {
  Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), Name(node), QStringLiteral("sysctl"),
                             QStringLiteral("-qw"), key + QLatin1Char('=') + value});
}

void NetnsLab::Nft(const QString& node, const QString& ruleset) {
  Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), Name(node), QStringLiteral("nft"),
                             QStringLiteral("-f"), QStringLiteral("-")},
      ruleset.toUtf8());
}

void NetnsLab::HostsFile(const QString& node, const QString& hosts) {
  if (!Ok()) return;
  // made_etc_netns_ is set only when this lab created /etc/netns, so the destructor tries to
  // remove only a directory it made.
  if (!QDir(kEtcNetns).exists()) made_etc_netns_ = QDir().mkpath(kEtcNetns);
  const QString dir = kEtcNetns + QLatin1Char('/') + Name(node);
  if (!QDir().mkpath(dir)) {
    error_ = QStringLiteral("cannot make ") + dir;
    return;
  }
  // The directory is recorded before the files are written, so a partly written directory is still
  // removed.
  etc_dirs_.push_back(dir);
  const std::pair<const char*, QString> files[] = {
      {"hosts", hosts},
      {"nsswitch.conf", QStringLiteral("hosts: files\nnetworks: files\n")},
      {"resolv.conf", QStringLiteral("nameserver 127.0.0.1\n")},
  };
  for (const auto& [file_name, text] : files) {
    QFile file(dir + QLatin1Char('/') + QLatin1String(file_name));
    // A failed write records the error and continues with the next file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) error_ = QStringLiteral("cannot write ") + file.fileName();
    // Mode 0644 lets commands run as nobody through Exec() read these files.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
  }
}

QStringList NetnsLab::ExecArgs(const QString& node, const QStringList& command, bool unprivileged) const {
  QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), Name(node)};
  if (unprivileged) {
    // The command runs as user and group 65534 with no supplementary groups and empty inheritable
    // and bounding capability sets.
    args << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
         << QStringLiteral("--clear-groups") << QStringLiteral("--inh-caps=-all")
         << QStringLiteral("--bounding-set=-all");
  }
  return args + command;
}

NetnsLab::Output NetnsLab::Exec(const QString& node, const QStringList& command, bool unprivileged,
                                int timeout_ms) const {
  QProcess process;
  process.start(QStringLiteral("ip"), ExecArgs(node, command, unprivileged));
  process.closeWriteChannel();
  Output output;
  // On time-out the child is killed, exit_code stays -1, out stays empty, and err says "timed
  // out".
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(5000);
    output.err = "timed out";
    return output;
  }
  // A crash also gives -1; only err tells it apart from a time-out.
  output.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  output.out = process.readAllStandardOutput();
  output.err = process.readAllStandardError();
  return output;
}
