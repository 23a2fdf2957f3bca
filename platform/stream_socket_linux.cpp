/*
 * Runs a TCP client on non-blocking Linux sockets, bounded by monotonic deadlines. Connect hands
 * the name lookup to a detached thread through a shared Lookup, waits on its eventfd until the
 * deadline, then starts a non-blocking connect to the first answer and waits in WaitConnected.
 * Send and Receive try the system call first and poll only on EAGAIN; every poll goes through
 * WaitFor or Connect's loop, and both also watch wake_fd_. Abort sets aborted_ and writes to
 * wake_fd_, which is never read back, so from then on every wait ends with ECANCELED.
 */
#include "platform/stream_socket.h"

#include "platform/error_codes.h"
#include "platform/resolver.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QUrl>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A steady clock keeps deadlines unaffected by changes to the wall clock.
int64_t NowMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One name lookup on a thread of its own, so that the caller can stop waiting
// for it at its deadline or on abort. The resolver cannot be interrupted; a
// lookup nobody waits for any more ends by itself and frees its answer.
struct Lookup {
  std::mutex lock;
  // Set under `lock` by RunLookup; a readable done_fd only prompts Connect to check this flag.
  bool done = false;
  int rc = 0;
  int saved_errno = 0;
  // Owned here until Connect takes it with std::exchange; if Connect has given up, the destructor
  // frees it.
  addrinfo* list = nullptr;
  // Written once when the lookup ends and never read, so it stays readable for every later poll.
  // It is -1 when eventfd fails, which Connect checks.
  int done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Lookup() {
    if (list != nullptr) ::freeaddrinfo(list);
    if (done_fd >= 0) ::close(done_fd);
  }
};

// The thread holds its own copy of the shared_ptr, so the Lookup outlives an abandoned Connect,
// and whichever side drops the last reference frees the list and the eventfd.
void RunLookup(const std::shared_ptr<Lookup>& lookup, const QByteArray& name, const QByteArray& service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
  // errno is saved at once because EAI_SYSTEM leaves the reason there, and later calls could
  // overwrite it.
  const int saved_errno = errno;
  std::lock_guard guard(lookup->lock);
  lookup->done = true;
  lookup->rc = rc;
  lookup->saved_errno = saved_errno;
  lookup->list = list;
  const uint64_t one = 1;
  // Written under the lock after the results are stored, so a poll woken by it always finds `done`
  // set.
  [[maybe_unused]] const ssize_t written = ::write(lookup->done_fd, &one, sizeof one);
}

}  // namespace

// wake_fd_ may be -1 when eventfd fails; waits then poll the socket alone, and Abort only sets the
// flag.
StreamSocket::StreamSocket() { wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

StreamSocket::~StreamSocket() {
  Close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The flag is stored before the write, so a waiter woken by the write also sees it set.
void StreamSocket::Abort() {
  aborted_.store(true);
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
}

int StreamSocket::WaitFor(short events, int64_t deadline_ms, uint32_t* error) {
  for (;;) {
    // Checked before every poll, so an abort that came earlier ends the call without any wake-up.
    if (aborted_.load()) {
      *error = ECANCELED;
      return -1;
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    const int64_t left = deadline_ms - NowMonotonicMs();
    // A deadline that has passed gives a zero time-out, so one non-blocking check still runs;
    // after EINTR the time left is worked out again from the same deadline.
    const int count = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, left <= 0 ? 0 : static_cast<int>(left));
    if (count < 0) {
      if (errno == EINTR) continue;
      *error = static_cast<uint32_t>(errno);
      return -1;
    }
    // An abort wins over readiness: if the socket is ready at the same moment, the call still
    // reports ECANCELED.
    if (fds[1].revents != 0 || aborted_.load()) {
      *error = ECANCELED;
      return -1;
    }
    if (count == 0) return 0;
    if (fds[0].revents & POLLNVAL) {
      *error = EBADF;
      return -1;
    }
    // Errors and hang-ups are seen by the call that follows.
    return 1;
  }
}

uint32_t StreamSocket::Connect(const QString& host, uint16_t port, uint32_t timeout_ms) {
  Close();
  if (aborted_.load()) return ECANCELED;
  // toAce gives the ASCII form; an empty result is reported as host not found, with no lookup
  // made.
  const QByteArray name = QUrl::toAce(host);
  if (name.isEmpty()) return ErrorCode::kHostNotFound;
  const QByteArray service = QByteArray::number(port);
  // The lookup counts against the wait like the connection does, and an
  // abort ends it at once.
  const int64_t deadline = NowMonotonicMs() + timeout_ms;
  auto lookup = std::make_shared<Lookup>();
  // This errno comes from the eventfd call in the Lookup constructor, since nothing has run after
  // it.
  if (lookup->done_fd < 0) return static_cast<uint32_t>(errno);
  try {
    // Detached because the lookup cannot be cancelled; Connect never joins it and may return
    // before it ends.
    std::thread(RunLookup, lookup, name, service).detach();
  } catch (const std::system_error& error) {
    return static_cast<uint32_t>(error.code().value());
  }
  // At the deadline a zero-time poll returns ETIMEDOUT, even when the lookup is about to finish.
  for (;;) {
    if (aborted_.load()) return ECANCELED;
    pollfd fds[2] = {{lookup->done_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int64_t left = deadline - NowMonotonicMs();
    const int count = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, left <= 0 ? 0 : static_cast<int>(left));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return static_cast<uint32_t>(errno);
    if (fds[1].revents != 0 || aborted_.load()) return ECANCELED;
    if (count == 0) return ETIMEDOUT;
    std::lock_guard guard(lookup->lock);
    if (lookup->done) break;
  }
  addrinfo* list = nullptr;
  int rc = 0;
  int lookup_errno = 0;
  {
    std::lock_guard guard(lookup->lock);
    rc = lookup->rc;
    lookup_errno = lookup->saved_errno;
    list = std::exchange(lookup->list, nullptr);
  }
  // EAI_SYSTEM carries its reason in the saved errno; other lookup codes are mapped by
  // LookupErrorCodeOf.
  if (rc != 0) return rc == EAI_SYSTEM && lookup_errno != 0 ? static_cast<uint32_t>(lookup_errno) : LookupErrorCodeOf(rc);
  if (list == nullptr) return ErrorCode::kHostNoData;

  // Only the first answer is tried: for a name with an IPv6 and an IPv4 address, whichever
  // getaddrinfo listed first is used.
  fd_ = ::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, list->ai_protocol);
  if (fd_ < 0) {
    const uint32_t error = static_cast<uint32_t>(errno);
    ::freeaddrinfo(list);
    return error;
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int connect_rc = ::connect(fd_, list->ai_addr, list->ai_addrlen);
  // errno is captured before freeaddrinfo can change it.
  const int connect_errno = errno;
  ::freeaddrinfo(list);
  if (connect_rc == 0) {
    connected_ = true;
    return 0;
  }
  if (connect_errno != EINPROGRESS) {
    Close();
    return static_cast<uint32_t>(connect_errno);
  }
  uint32_t error = 0;
  const int64_t left = deadline - NowMonotonicMs();
  // A time-out here (false with error 0) still returns 0, leaving the socket open but not
  // connected; Connected() and WaitConnected tell the caller the rest.
  if (!WaitConnected(left > 0 ? static_cast<uint32_t>(left) : 0, &error) && error != 0) {
    Close();
    return error;
  }
  return 0;
}

bool StreamSocket::WaitConnected(uint32_t timeout_ms, uint32_t* error) {
  *error = 0;
  if (fd_ < 0) {
    *error = ENOTCONN;
    return false;
  }
  if (connected_) return true;
  const int ready = WaitFor(POLLOUT, NowMonotonicMs() + timeout_ms, error);
  if (ready <= 0) return false;
  int pending = 0;
  socklen_t size = sizeof pending;
  // Once the socket is writable, SO_ERROR holds the outcome of the non-blocking connect.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
  if (pending != 0) {
    *error = static_cast<uint32_t>(pending);
    return false;
  }
  connected_ = true;
  return true;
}

StreamSocket::Io StreamSocket::Send(std::span<const Buffer> buffers, uint32_t timeout_ms) {
  Io io;
  if (fd_ < 0) {
    io.error = ENOTCONN;
    return io;
  }
  const int64_t deadline = NowMonotonicMs() + timeout_ms;
  std::vector<iovec> vectors;
  for (const Buffer& buffer : buffers) {
    // Empty buffers are dropped so the bookkeeping below never stops on a zero-length vector;
    // const_cast is needed only because iovec has no const form.
    if (buffer.length != 0) vectors.push_back({const_cast<char*>(buffer.data), buffer.length});
  }
  size_t first = 0;
  while (first < vectors.size()) {
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    // At most IOV_MAX vectors go in one call; the rest follow in later rounds.
    message.msg_iovlen = std::min<size_t>(vectors.size() - first, IOV_MAX);
    if (aborted_.load()) {
      io.error = ECANCELED;
      return io;
    }
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE.
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        io.error = static_cast<uint32_t>(errno);
        return io;
      }
      const int ready = WaitFor(POLLOUT, deadline, &io.error);
      if (ready < 0) return io;
      if (ready == 0) {
        io.timed_out = true;
        return io;
      }
      continue;
    }
    io.bytes += static_cast<size_t>(sent);
    size_t left = static_cast<size_t>(sent);
    // Skips the vectors fully covered by `sent` and trims the first one that was only partly sent.
    // Example: vectors of 5 and 10 bytes with 8 sent leave first at 1, and that vector now starts
    // 3 bytes in with 7 bytes left.
    while (left > 0 && first < vectors.size()) {
      iovec& vector = vectors[first];
      if (left >= vector.iov_len) {
        left -= vector.iov_len;
        ++first;
      } else {
        vector.iov_base = static_cast<char*>(vector.iov_base) + left;
        vector.iov_len -= left;
        left = 0;
      }
    }
  }
  return io;
}

StreamSocket::Io StreamSocket::Receive(char* buffer, size_t capacity, uint32_t timeout_ms) {
  Io io;
  if (fd_ < 0) {
    io.error = ENOTCONN;
    return io;
  }
  if (buffer == nullptr || capacity == 0) {
    io.error = EINVAL;
    return io;
  }
  const int64_t deadline = NowMonotonicMs() + timeout_ms;
  for (;;) {
    if (aborted_.load()) {
      io.error = ECANCELED;
      return io;
    }
    // recv is tried before any poll, so data already queued returns at once; the deadline bounds
    // only the waits.
    const ssize_t received = ::recv(fd_, buffer, capacity, 0);
    if (received >= 0) {
      io.bytes = static_cast<size_t>(received);
      return io;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      io.error = static_cast<uint32_t>(errno);
      return io;
    }
    const int ready = WaitFor(POLLIN, deadline, &io.error);
    if (ready < 0) return io;
    if (ready == 0) {
      io.timed_out = true;
      return io;
    }
  }
}

void StreamSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  connected_ = false;
}
