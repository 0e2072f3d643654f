// Delivers events to a program: runs PROGRAM directly (posix_spawn, no
// shell, no placeholders), with the event type and event id as its only
// arguments and the event's JSON on standard input. Exit status 0 means
// delivered; any other status, a signal, or running past the time-out (the
// program and every process of its group are then killed) is a failure
// worth a retry. The program gets a minimal environment of its own (PATH
// and LANG only), no descriptor of the host beyond its standard input,
// output and error, default signal handling and a process group of its own.
// What it prints goes nowhere but the first bytes, which a failure quotes.
//
// No value from a peer reaches the argument list or the environment: the
// type and the id are the host's own. One attempt at a time per object.
#ifndef HOST_EVENTS_SINKS_PROGRAM_SINK_H
#define HOST_EVENTS_SINKS_PROGRAM_SINK_H

#include "events/sinks/sink.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace host::events {

struct ProgramSinkOptions {
    std::filesystem::path program;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

class ProgramSink final : public Sink {
public:
    // Fails when the program is not an executable regular file.
    static Result<std::unique_ptr<ProgramSink>> create(ProgramSinkOptions options);

    const std::string& name() const override { return name_; }
    Status deliver(const DeliveryAttempt& attempt, std::stop_token stop) override;

private:
    explicit ProgramSink(ProgramSinkOptions options) : options_(std::move(options)) {}

    ProgramSinkOptions options_;
    std::string name_ = "on-event";
};

} // namespace host::events

#endif // HOST_EVENTS_SINKS_PROGRAM_SINK_H
