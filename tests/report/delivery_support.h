#pragma once

// Helpers of the delivery tests: file reads and writes, environment changes
// that undo themselves, a home folder of the test's own, the Python peer
// (upload receiver and zip inspector) and the mail stand-in.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace delivery_test {

inline QString PeerScript() { return QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/report/delivery_peer.py"); }

// The whole file; "<unreadable>" when it cannot be opened, which no test expects as content.
inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes `bytes` as the whole file; false when it could not be written in full.
inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets (or, with nullopt, removes) an environment variable until destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    had_ = qEnvironmentVariableIsSet(name);
    old_ = qgetenv(name);
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  QByteArray old_;
};

// A home folder of the test's own while the object lives, so that settings and
// report folders never touch the real user's: after Enter(), $HOME is a
// temporary folder, $XDG_CONFIG_HOME its ".config" and $XDG_RUNTIME_DIR its
// private "run" (mode 0700). The folder and the variables go with the object.
class ScratchHome {
 public:
  ScratchHome() = default;
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  // Points the environment at the folder; false when the folder or its "run"
  // could not be made.
  bool Enter() {
    if (!home_.isValid()) return false;
    home_env_ = std::make_unique<ScopedEnv>("HOME", home_.path().toUtf8());
    config_env_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", FilePath(QStringLiteral(".config")).toUtf8());
    if (::mkdir(QFile::encodeName(RuntimeDir()).constData(), 0700) != 0) return false;
    runtime_env_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", RuntimeDir().toUtf8());
    return true;
  }

  QString Path() const { return home_.path(); }
  QString FilePath(const QString& name) const { return home_.filePath(name); }
  QString RuntimeDir() const { return FilePath(QStringLiteral("run")); }

 private:
  QTemporaryDir home_;
  // Held by pointer, like MailStandIn's variables: GCC misreads a std::optional of them at -O2.
  std::unique_ptr<ScopedEnv> home_env_;
  std::unique_ptr<ScopedEnv> config_env_;
  std::unique_ptr<ScopedEnv> runtime_env_;
};

// Description of a zip archive by Python's zipfile: {"valid", "entries": [{"name",
// "compress_type", "date_time", "flag_bits", "data_hex"}]}.
inline QJsonObject InspectZip(const QString& path) {
  QProcess python;
  python.start(QStringLiteral("python3"), {PeerScript(), QStringLiteral("inspect"), path});
  if (!python.waitForFinished(20000) || python.exitCode() != 0) {
    python.kill();
    python.waitForFinished(2000);
    return {};
  }
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The upload receiver of delivery_peer.py on 127.0.0.1, stopped (killed) at the
// latest by the destructor; it also stops by itself after `lifetime_s`.
class UploadPeer {
 public:
  UploadPeer(const QString& mode, const QString& record_dir, int lifetime_s = 30)
      : record_(record_dir + QStringLiteral("/requests-") + mode + QStringLiteral(".jsonl")) {
    QFile::remove(record_);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"), {PeerScript(), QStringLiteral("serve"), QStringLiteral("--mode"), mode,
                                               QStringLiteral("--record"), record_, QStringLiteral("--lifetime"),
                                               QString::number(lifetime_s)});
    if (!process_.waitForStarted(10000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    port_ = process_.readLine().trimmed().toInt();
  }
  ~UploadPeer() { Stop(); }
  UploadPeer(const UploadPeer&) = delete;
  UploadPeer& operator=(const UploadPeer&) = delete;

  int Port() const { return port_; }
  QString Url() const {
    return QStringLiteral("http://127.0.0.1:%1/talkwend/bug/issue").arg(port_);
  }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  // The requests received so far, one JSON object each.
  QList<QJsonObject> Requests() const {
    QList<QJsonObject> requests;
    QFile file(record_);
    if (!file.open(QIODevice::ReadOnly)) return requests;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.trimmed().isEmpty()) requests.append(QJsonDocument::fromJson(line).object());
    }
    return requests;
  }

 private:
  QString record_;
  QProcess process_;
  int port_ = 0;
};

// A stand-in for xdg-email, first on PATH while the object lives. The real
// program opens the desktop's mail client, which a test can neither run nor
// close; the stand-in instead records each call: its arguments (NUL-separated
// in <dir>/call-<pid>/args) and a copy of every attached file
// (<dir>/call-<pid>/attach-<n>), taken at the moment of the hand-over.
// Behaviour by $XDG_EMAIL_STANDIN_MODE: empty records and ends with 0,
// "fail:N" records and ends with N, "hang" never ends by itself, "compose"
// records and then stays 3 s, as the real program does while it runs the
// mail client whose compose window the user has open.
class MailStandIn {
 public:
  MailStandIn() {
    const QString script = bin_.path() + QStringLiteral("/xdg-email");
    QFile file(script);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(
          "#!/bin/sh\n"
          "case \"$XDG_EMAIL_STANDIN_MODE\" in hang) exec sleep 60;; esac\n"
          "call=\"$XDG_EMAIL_STANDIN_DIR/call-$$\"\n"
          "mkdir \"$call\" || exit 90\n"
          ": > \"$call/args\"\n"
          "n=0; prev=\n"
          "for a in \"$@\"; do\n"
          "  printf '%s\\000' \"$a\" >> \"$call/args\"\n"
          "  if [ \"$prev\" = --attach ]; then cp \"$a\" \"$call/attach-$n\" || exit 91; n=$((n+1)); fi\n"
          "  prev=\"$a\"\n"
          "done\n"
          "case \"$XDG_EMAIL_STANDIN_MODE\" in fail:*) exit \"${XDG_EMAIL_STANDIN_MODE#fail:}\";; compose) exec sleep 3;; esac\n"
          "exit 0\n");
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    path_ = std::make_unique<ScopedEnv>("PATH", bin_.path().toUtf8() + ':' + qgetenv("PATH"));
    dir_env_ = std::make_unique<ScopedEnv>("XDG_EMAIL_STANDIN_DIR", calls_.path().toUtf8());
    mode_env_ = std::make_unique<ScopedEnv>("XDG_EMAIL_STANDIN_MODE", QByteArray());
  }

  void SetMode(const QByteArray& mode) {
    mode_env_.reset();
    mode_env_ = std::make_unique<ScopedEnv>("XDG_EMAIL_STANDIN_MODE", mode);
  }

  struct Call {
    qint64 pid = 0;  // the process that made the call
    QStringList arguments;
    QStringList attachmentCopies;  // paths of the copies, in argument order
    // The value after `option`; empty when absent.
    QString Value(const QString& option) const {
      const qsizetype at = arguments.indexOf(option);
      return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    }
  };

  QList<Call> Calls() const {
    QList<Call> calls;
    const QDir dir(calls_.path());
    for (const QString& name : dir.entryList({QStringLiteral("call-*")}, QDir::Dirs, QDir::Time | QDir::Reversed)) {
      Call call;
      call.pid = name.mid(5).toLongLong();
      QFile args(dir.filePath(name + QStringLiteral("/args")));
      if (args.open(QIODevice::ReadOnly)) {
        QByteArray bytes = args.readAll();
        if (bytes.endsWith('\0')) bytes.chop(1);
        if (!bytes.isEmpty() || args.size() > 0) {
          for (const QByteArray& part : bytes.split('\0')) call.arguments.append(QString::fromUtf8(part));
        }
      }
      for (int n = 0; QFile::exists(dir.filePath(name + QStringLiteral("/attach-%1").arg(n))); ++n) {
        call.attachmentCopies.append(dir.filePath(name + QStringLiteral("/attach-%1").arg(n)));
      }
      calls.append(call);
    }
    return calls;
  }

 private:
  QTemporaryDir bin_;
  QTemporaryDir calls_;
  // Held by pointer: GCC's flow analysis misreads a std::optional of a class
  // with a user destructor as maybe uninitialised at -O2.
  std::unique_ptr<ScopedEnv> path_;
  std::unique_ptr<ScopedEnv> dir_env_;
  std::unique_ptr<ScopedEnv> mode_env_;
};

}  // namespace delivery_test
