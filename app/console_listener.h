#pragma once

#include "engine/check_worker.h"

#include <QString>

#include <cstdio>
#include <mutex>

// The console's listener of a run: prints each progress line (level 1) as it
// arrives, every line too when verbose, and keeps the running log exactly as
// the window would hold it (each line followed by "\r\n").
class ConsoleListener : public CheckWorkerListener {
 public:
  ConsoleListener(std::FILE* out, bool verbose) : out_(out), verbose_(verbose) {}

  void OnLine(const QString& text, int level) override;
  void StartIdleTimer() override {}
  void OnProgress(int percent) override;
  void OnFinished() override;

  // The running log so far. Read after the run has finished.
  QString Log() const;

 private:
  std::FILE* out_;
  bool verbose_;
  mutable std::mutex mutex_;
  QString log_;
};
