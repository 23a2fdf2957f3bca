#include "platform/child_process.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// How often a running program is looked at, milliseconds.
constexpr unsigned long kPollMs = 20;

// Starts `program` with `arguments`, input and output on /dev/null, errors on
// ours. The process id, or -1 when it could not be started.
pid_t Spawn(const QString& program, const QStringList& arguments) {
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  for (const QString& argument : arguments) texts.push_back(argument.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Collects the exit of a program left running, so it never stays a zombie.
// The program may run as long as it likes (a mail client until its compose
// window closes).
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ChildRunResult RunChildProcess(const QString& program, const QStringList& arguments, int deadline_ms) {
  ChildRunResult result;
  const pid_t pid = Spawn(program, arguments);
  if (pid < 0) return result;
  result.process_id = pid;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status)) {
        result.end = ChildEnd::kExited;
        result.exit_status = WEXITSTATUS(status);
      } else {
        result.end = ChildEnd::kSignalled;
      }
      return result;
    }
    if (ended < 0 && errno != EINTR) {
      result.end = ChildEnd::kWaitFailed;
      return result;
    }
    if (waited.elapsed() >= deadline_ms) break;
    QThread::msleep(kPollMs);
  }
  ReapLater(pid);
  result.end = ChildEnd::kStillRunning;
  return result;
}
