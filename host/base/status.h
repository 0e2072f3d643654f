// The outcome of an operation that can fail, used across dicom-host: ok, or
// failed with a message that says why in words fit for the log ("cannot
// open /x: Permission denied"). Values from peers in a message are escaped
// by whoever puts them there (log/host_log.h). Result<T> carries a value or
// the Status of the failure that left none.
//
// The COM edge keeps its HRESULTs and the DICOM edge its DIMSE statuses;
// this is the host's own vocabulary between them. Values; thread-safe as
// values are.
#ifndef HOST_BASE_STATUS_H
#define HOST_BASE_STATUS_H

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace host {

class [[nodiscard]] Status {
public:
    // Ok.
    Status() = default;

    static Status ok() { return Status(); }
    static Status failure(std::string message) { return Status(std::move(message)); }
    // "<what>: <the system's text for errorNumber>".
    static Status systemFailure(std::string_view what, int errorNumber)
    {
        return Status(std::string(what) + ": " + std::strerror(errorNumber));
    }

    bool isOk() const { return !failed_; }
    explicit operator bool() const { return isOk(); }
    // Empty when ok.
    const std::string& message() const { return message_; }

    // The same failure with `context` before its message ("reading x: ...");
    // ok stays ok.
    Status within(std::string_view context) const
    {
        return failed_ ? Status(std::string(context) + ": " + message_) : *this;
    }

    // Both outcomes in one: ok when both are, else the failures' messages
    // joined by "; " ("sync of a failed; sync of b failed").
    Status also(const Status& other) const
    {
        if (!other.failed_)
            return *this;
        return failed_ ? Status(message_ + "; " + other.message_) : other;
    }

private:
    explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

    bool failed_ = false;
    std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // A failure; an ok Status given here still means no value, so it
    // becomes a failure that says so.
    Result(Status failure)
        : status_(failure.isOk() ? Status::failure("no value") : std::move(failure))
    {
    }

    bool isOk() const { return value_.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return status_; }

    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status status_;
};

} // namespace host

#endif // HOST_BASE_STATUS_H
