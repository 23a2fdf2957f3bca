/*
 * Builds a multipart/form-data POST from three maps and hands it to a CDownloadHttpClient runner
 * that works on its own thread. AddField, AddFile and AddFileContent fill fields_, files_ and
 * contents_ under trimmed names. BuildRequest turns the maps into one UTF-8 body under a fresh
 * boundary and fills the request settings. Send polls the runner until it ends; SendAsync lets the
 * runner's completion hook call Complete on the runner's thread. lock_ guards completion_, body_,
 * content_type_ and notes_, the state that thread can reach, and each post ends the previous
 * runner before building anything.
 */
#include "report/http/multipart_form.h"

#include "report/http/upload_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <new>

namespace {

// Passed as the request time-out by BuildRequest for every post.
constexpr uint32_t kFormTimeoutMs = 3000;

// Only trailing white space goes: "name \t" becomes "name", "  " becomes empty and is then refused
// with kErrorArgument by the Add methods.
QString TrimTrailingSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  return text.left(end);
}

// Chooses by the lower-cased extension after the last dot of the file name: "Report.LOG" gives
// ".log" and text/plain, and a name with no dot gives an empty extension and
// application/octet-stream.
QString ContentTypeOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString extension = dot >= 0 ? name.mid(dot).toLower() : QString();
  if (extension == u".txt" || extension == u".log") return QStringLiteral("text/plain");
  if (extension == u".wav") return QStringLiteral("audio/basic");
  if (extension == u".zip") return QStringLiteral("application/zip");
  return QStringLiteral("application/octet-stream");
}

// transfer_encoding stays empty for inline content, and BuildRequest then writes no
// Content-Transfer-Encoding header.
struct FilePart {
  QString content;
  QString content_type;
  QString transfer_encoding;
};

// The content of a file part; throws kErrorNoFile or kErrorFileRead.
FilePart ReadFilePart(const QString& name, const QString& stored, const FormPartMap& contents) {
  // An inline entry under the same name wins over the disk, so `stored` is then only the file name
  // shown in the part header.
  if (const QString* inline_content = contents.Find(name)) return {*inline_content, QStringLiteral("text/plain"), {}};
  if (!QFileInfo::exists(stored)) throw CHttpFormMultipart::kErrorNoFile;
  FilePart part{{}, ContentTypeOf(stored), QStringLiteral("base64")};
  QFile file(stored);
  if (!file.open(QIODevice::ReadOnly)) throw CHttpFormMultipart::kErrorFileRead;
  // A negative size means the size could not be found, and the part is treated as unreadable.
  const qint64 size = file.size();
  if (size < 0) throw CHttpFormMultipart::kErrorFileRead;
  const QByteArray bytes = file.read(size);
  // A short read also counts as unreadable, so a part never carries a truncated file.
  if (bytes.size() != size) throw CHttpFormMultipart::kErrorFileRead;
  // Base64 output is ASCII only, so Latin-1 turns it into text without changing a byte.
  part.content = QString::fromLatin1(bytes.toBase64());
  return part;
}

}  // namespace

CHttpFormMultipart::CHttpFormMultipart() = default;

// The runner goes first because its completion hook calls Complete on this form; the maps are
// cleared only once no request can still be running.
CHttpFormMultipart::~CHttpFormMultipart() {
  DropRunner();
  fields_.Clear();
  files_.Clear();
  contents_.Clear();
}

// The runner is moved out before it is destroyed, so runner_ is already null while the wait for
// its thread goes on.
void CHttpFormMultipart::DropRunner() {
  // Destroying the runner waits for its thread, whose completion hook takes
  // the form's lock; so the lock is not held here.
  std::unique_ptr<CDownloadHttpClient> runner = std::move(runner_);
  runner.reset();
}

void CHttpFormMultipart::SetUrl(const HttpUrl& url) { target_ = url; }

// Either throws or returns true; target_ changes only after the text has parsed.
bool CHttpFormMultipart::SetUrl(const QString& text) {
  if (text.isEmpty()) throw kErrorEmpty;
  HttpUrl url;
  if (!ParseHttpUrl(text, &url)) throw kErrorRequest;
  target_ = url;
  return true;
}

QString CHttpFormMultipart::AddField(const QString& name, const QString& value) {
  const QString key = TrimTrailingSpace(name);
  if (key.isEmpty()) throw kErrorArgument;
  return fields_.Set(key, value);
}

void CHttpFormMultipart::AddFile(const QString& name, const QString& path) {
  const QString key = TrimTrailingSpace(name);
  if (key.isEmpty() || path.isEmpty()) throw kErrorArgument;
  files_.Set(key, path);
}

// The name and file name go into files_ and the text into contents_ under the same key, which is
// how ReadFilePart later finds the inline content.
void CHttpFormMultipart::AddFileContent(const QString& name, const QString& file_name, const QString& content) {
  const QString key = TrimTrailingSpace(name);
  if (key.isEmpty() || file_name.isEmpty()) throw kErrorArgument;
  files_.Set(key, file_name);
  contents_.Set(key, content);
}

// Locked because Complete reads completion_ on the runner's thread during SendAsync.
void CHttpFormMultipart::SetCompletion(Completion completion) {
  std::lock_guard lock(lock_);
  completion_ = std::move(completion);
}

// Text fields come first and file parts after them, each map in its Entries() order; the whole
// body is assembled as QString and encoded to UTF-8 only once at the end.
void CHttpFormMultipart::BuildRequest(HttpRequestSettings* settings) {
  try {
    // A new UUID with its dashes removed gives a 32-character hex boundary for each post.
    const QString boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-');
    const QString delimiter = QStringLiteral("--") + boundary + QStringLiteral("\r\n");
    QString text;
    for (const auto& [name, value] : fields_.Entries()) {
      text += delimiter;
      text += QStringLiteral("Content-Disposition: form-data; name=\"") + name + QStringLiteral("\"\r\n");
      text += QStringLiteral("\r\n");
      text += value + QStringLiteral("\r\n");
    }
    // The kErrorNoFile and kErrorFileRead codes stop here, so a missing file only shortens the
    // body.
    for (const auto& [name, stored] : files_.Entries()) {
      FilePart part;
      try {
        part = ReadFilePart(name, stored, contents_);
      } catch (int) {
        // A file that is gone or unreadable leaves its part out; the post goes on.
        continue;
      }
      text += delimiter;
      text += QStringLiteral("Content-Disposition: form-data; name=\"") + name + QStringLiteral("\"; filename=\"") + stored + QStringLiteral("\"\r\n");
      text += QStringLiteral("Content-Type: ") + part.content_type + QStringLiteral("\r\n");
      // Only disk files are base64-encoded, so only their parts carry this header.
      if (!part.transfer_encoding.isEmpty()) text += QStringLiteral("Content-Transfer-Encoding: ") + part.transfer_encoding + QStringLiteral("\r\n");
      text += QStringLiteral("\r\n");
      text += part.content + QStringLiteral("\r\n");
    }
    // The closing delimiter ends the last part; the body is never sent without it.
    text += QStringLiteral("\r\n\r\n--") + boundary + QStringLiteral("--\r\n");
    QByteArray body = text.toUtf8();
    if (body.isEmpty()) throw kErrorEmpty;

    // The lock is taken only after the body exists, so reading files and encoding run without it
    // while a runner thread may still be in Complete.
    std::lock_guard lock(lock_);
    content_type_ = QStringLiteral("multipart/form-data; boundary=") + boundary;
    body_ = std::move(body);
    settings->method = QByteArrayLiteral("POST");
    settings->flags = HttpRequestSettings::kFollowRedirects | HttpRequestSettings::kEvaluateStatus;
    settings->timeout_ms = kFormTimeoutMs;
    // The settings take copies of the kept content type and body, which Complete and
    // AbandonRequest later clear.
    settings->content_type = content_type_;
    settings->body = body_;
    settings->extra_headers.clear();
  } catch (const std::bad_alloc&) {
    throw kErrorEmpty;
  }
}

// Runs under lock_, which is why the completion must not call back into the form; the kept body
// and content type are dropped after it returns.
void CHttpFormMultipart::Complete(bool succeeded) {
  std::lock_guard lock(lock_);
  if (completion_) completion_(target_, succeeded);
  body_.clear();
  content_type_.clear();
}

// A copy is returned under the lock, so a caller never sees notes_ while Send is replacing them.
QStringList CHttpFormMultipart::Notes() const {
  std::lock_guard lock(lock_);
  return notes_;
}

// The body is cleared under the lock only after the runner is gone, so no runner thread can still
// be using it.
void CHttpFormMultipart::AbandonRequest() {
  DropRunner();
  {
    std::lock_guard lock(lock_);
    body_.clear();
    content_type_.clear();
  }
  throw kErrorRequest;
}

bool CHttpFormMultipart::Send() {
  // A previous request ends first, so that its completion cannot clear the new body.
  DropRunner();
  {
    // Notes of an earlier post are cleared before building, so a failed BuildRequest leaves none
    // behind.
    std::lock_guard lock(lock_);
    notes_.clear();
  }
  HttpRequestSettings settings;
  BuildRequest(&settings);
  bool succeeded = false;
  try {
    runner_ = std::make_unique<CDownloadHttpClient>();
    runner_->SetRequestSettings(settings);
    runner_->Start(target_);
    // Starts as requested; only kSucceeded or kFailed end the loop.
    int state = CDownloadHttpClient::kRequested;
    // The state is looked at every 100 ms at the latest, at once when it changes.
    while (state != CDownloadHttpClient::kSucceeded && state != CDownloadHttpClient::kFailed) {
      state = runner_->WaitForEnd(100);
    }
    succeeded = state == CDownloadHttpClient::kSucceeded;
    // Read from the runner before the form's lock is taken, so the lock is held just for the
    // assignment.
    const QStringList notes = runner_->Notes();
    std::lock_guard lock(lock_);
    notes_ = notes;
  } catch (...) {
    // AbandonRequest throws kErrorRequest, so on this path neither Complete nor the code after it
    // runs.
    AbandonRequest();
  }
  // Runs on the caller's thread with the runner already finished, and before the runner is
  // destroyed.
  Complete(succeeded);
  DropRunner();
  return succeeded;
}

bool CHttpFormMultipart::SendAsync() {
  // A previous request ends first, so that its completion cannot clear the new body.
  DropRunner();
  HttpRequestSettings settings;
  BuildRequest(&settings);
  try {
    runner_ = std::make_unique<CDownloadHttpClient>();
    runner_->SetRequestSettings(settings);
    // The hook captures this, which is why the form must outlive the request; the destructor's
    // DropRunner waits for it.
    runner_->SetCompletionHook([this](CDownloadHttpClient&, bool succeeded) { Complete(succeeded); });
    runner_->Start(target_);
  } catch (...) {
    AbandonRequest();
  }
  // True only means the request was started; the outcome reaches the completion.
  return true;
}
