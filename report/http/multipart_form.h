#pragma once

// CHttpFormMultipart -> the multipart form the report is uploaded as.

#include "report/http/form_part_map.h"
#include "report/http/http_request_settings.h"
#include "report/http/http_url.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class CDownloadHttpClient;

// A multipart/form-data form: named text fields and named files, posted to a
// URL through a request runner (CDownloadHttpClient) on a thread of its own.
//
// Errors are thrown as plain int codes (the constants below). Fill a form on
// one thread; Send and SendAsync may be called again, each post making a new
// boundary, body and runner. The form must outlive a SendAsync request: its
// destructor cancels a request still in flight and waits for it.
class CHttpFormMultipart {
 public:
  // Empty URL text; the body cannot be built.
  static constexpr int kErrorEmpty = 1;
  // URL text that does not parse; the request cannot be created or started.
  static constexpr int kErrorRequest = 2;
  // Empty name (after trimming), path or file name.
  static constexpr int kErrorArgument = 3;
  // A file part's file does not exist (the part is left out; never thrown out of the form).
  static constexpr int kErrorNoFile = 6;
  // A file part's file cannot be opened, sized or read whole (left out likewise).
  static constexpr int kErrorFileRead = 7;

  // Called with the target and the outcome when a post ends: by Send on the
  // caller's thread before it returns, by SendAsync on the runner's thread.
  // Runs under the form's lock: it must not call back into the form.
  using Completion = std::function<void(const HttpUrl& target, bool succeeded)>;

  CHttpFormMultipart();
  virtual ~CHttpFormMultipart();
  CHttpFormMultipart(const CHttpFormMultipart&) = delete;
  CHttpFormMultipart& operator=(const CHttpFormMultipart&) = delete;

  // Posts go to `url`.
  virtual void SetUrl(const HttpUrl& url);
  // Parses `text` as the target. Throws kErrorEmpty for empty text and
  // kErrorRequest for text that is not an http or https URL; true otherwise.
  virtual bool SetUrl(const QString& text);
  // Sets the text part `name` (trailing white space trimmed) to `value` and
  // returns the previous value, empty when new. Throws kErrorArgument for an
  // empty name.
  virtual QString AddField(const QString& name, const QString& value);
  // Sets the file part `name` to the file at `path`, read when the form is
  // posted; the path is also the part's file name. Throws kErrorArgument for
  // an empty name or path.
  virtual void AddFile(const QString& name, const QString& path);
  // Sets the file part `name` with the file name `file_name` and the inline
  // text `content` (sent as UTF-8, "text/plain", no file is read). Throws
  // kErrorArgument for an empty name or file name.
  virtual void AddFileContent(const QString& name, const QString& file_name, const QString& content);
  // Posts the form and blocks until the request has ended; true exactly when
  // it succeeded (a success status with a non-empty answer). Throws
  // kErrorEmpty when the body cannot be built and kErrorRequest when the
  // request cannot be started.
  virtual bool Send();
  // Starts the post and returns true at once; the completion reports the
  // outcome. Throws as Send.
  virtual bool SendAsync();

  void SetCompletion(Completion completion);
  // The notes of the last post that Send made (CSecureHttpClient::Notes):
  // what the log of the send should say beside the outcome. Empty when none.
  QStringList Notes() const;
  const HttpUrl& Target() const { return target_; }

  // The maps, for callers that put entries in directly (no trimming or checks).
  FormPartMap& Fields() { return fields_; }
  FormPartMap& Files() { return files_; }
  FormPartMap& Contents() { return contents_; }

  // Makes a fresh boundary, the content type and the UTF-8 body, keeps them
  // for the post and fills `settings` (POST, follow redirects and evaluate the
  // status, 3000 ms, no extra headers). Throws kErrorEmpty when the body
  // cannot be built. Called by Send and SendAsync.
  void BuildRequest(HttpRequestSettings* settings);

 private:
  void Complete(bool succeeded);
  void DropRunner();
  // Drops the runner and the body after a failed start, then throws kErrorRequest.
  [[noreturn]] void AbandonRequest();

  mutable std::mutex lock_;
  FormPartMap fields_;
  FormPartMap files_;
  FormPartMap contents_;
  Completion completion_;
  std::unique_ptr<CDownloadHttpClient> runner_;
  HttpUrl target_;
  QString content_type_;
  QByteArray body_;
  QStringList notes_;
};
