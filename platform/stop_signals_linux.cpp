/*
 * Turns SIGINT and SIGTERM into either a signalfd, after blocking them in the calling thread's
 * mask, or a plain sigaction handler. The remaining calls drain or close that descriptor, or leave
 * the process from inside a handler.
 */
#include "platform/stop_signals.h"

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

int OpenStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before signalfd so that they queue for the descriptor instead of
  // taking their default action, which would end the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

void DrainStopSignals(int fd) {
  signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == sizeof info) {
  }
}

void CloseStopSignals(int fd) {
  if (fd >= 0) close(fd);
}

void HandleStopSignals(void (*handler)(int signal_number)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void WriteErrorFromHandler(const char* text, size_t length) { (void)!write(STDERR_FILENO, text, length); }

void ExitFromHandler(int code) { _exit(code); }
