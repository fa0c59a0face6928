// What a call of this layer came to, as a value: done, cut short by an
// interrupt, or failed (which call, on which path, the error number). Every
// function of the layer that can fail returns one, alone (Status) or with
// what it made (Result), so nothing above the layer reads errno.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace cresk {

/// Done, interrupted, or failed with the call's name, its path and its code.
class Status {
 public:
  /// Done.
  Status() = default;
  /// `op` (e.g. "open") failed on `path` (empty for none) with `code`.
  static Status failure(std::string_view op, std::string_view path, int code) {
    Status s;
    s.kind_ = Kind::Failed;
    s.op_ = op;
    s.path_ = path;
    s.code_ = code;
    return s;
  }
  /// `op` failed on `path` with the errno that the call just left.
  static Status fromErrno(std::string_view op, std::string_view path = {});
  /// `op` on `path` refused for a reason of the layer's own, with no error
  /// number: "/x: not a regular file" (no op), "not found in PATH" (neither).
  /// With none of the three, a failure whose cause the caller knows already
  /// and which has no text.
  static Status refused(std::string_view op, std::string_view path, std::string_view reason) {
    Status s;
    s.kind_ = Kind::Failed;
    s.op_ = op;
    s.path_ = path;
    s.reason_ = reason;
    return s;
  }
  /// Cut short by a noted interrupt signal (a wait, a read or a write).
  static Status interrupted() {
    Status s;
    s.kind_ = Kind::Interrupted;
    return s;
  }

  /// True when the call did what it was asked.
  bool ok() const { return kind_ == Kind::Done; }
  /// True when a noted interrupt cut the call short.
  bool isInterrupted() const { return kind_ == Kind::Interrupted; }
  /// True when the call failed (op, path and code say how).
  bool failed() const { return kind_ == Kind::Failed; }

  /// The failed call's name ("open", "pipe", "fork/exec"), empty otherwise.
  const std::string& op() const { return op_; }
  /// The path the failed call was given, or empty.
  const std::string& path() const { return path_; }
  /// The error number of a failure, 0 otherwise.
  int code() const { return code_; }

  /// True for a failure that means the process or the system is out of
  /// descriptors or processes for now: the same call may succeed once
  /// something else has given its share back.
  bool exhausted() const;
  /// True for a failure that only means a non-blocking descriptor has no
  /// data or no room yet.
  bool wouldBlock() const;

  /// "op path: reason" for a failure, leaving out what it lacks ("path:
  /// reason" for a refusal, the reason alone with neither op nor path);
  /// "interrupted" for an interrupt, "" when done.
  std::string text() const;

 private:
  enum class Kind { Done, Interrupted, Failed };
  Kind kind_ = Kind::Done;
  std::string op_;
  std::string path_;
  std::string reason_;  // a refusal's, in place of the code's
  int code_ = 0;
};

/// A value made by a call of this layer, or the Status saying why none was.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {}

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  /// The value; meaningful only when ok().
  T& value() { return value_; }
  const T& value() const { return value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  Status status_;
};

/// "op: reason", or "op path: reason" when `path` is not empty.
std::string platformError(std::string_view op, std::string_view path, int errnum);

/// The reason for `errnum` in the same words on every system: the C
/// libraries word some errors differently (musl's "No file descriptors
/// available" for EMFILE), and users' scripts compare these texts.
std::string errorText(int errnum);

}  // namespace cresk
