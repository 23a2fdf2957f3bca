// Linked into every test program of the thread sanitizer build.
//
// The tests start their peers (the echo-test server, SIPp, openssl, python3,
// the mail stand-in) with QProcess from a process that already has threads
// (Qt Test's watchdog, request runners, check workers). The sanitizer would end
// such a forked child before its exec; the child only execs, so let it. Options
// given in TSAN_OPTIONS still apply on top of these.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
