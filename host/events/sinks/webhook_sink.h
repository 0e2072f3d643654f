// Delivers events by HTTP POST (http or https, through libcurl) of the
// event's JSON to one URL, with these headers:
//   Content-Type: application/json
//   X-Event-Type: object.stored
//   X-Event-Id: <the event id>
//   X-Event-Attempt: <1 for the first attempt, then 2, 3, ...>
//   X-Event-Signature: sha256=<hex HMAC-SHA256 of the body under the secret>
// (the signature only when a secret is set). A 2xx answer means delivered;
// any other answer (redirects are not followed), a refused connection, a
// TLS failure or a time-out is a failure worth a retry. HTTPS checks the
// server's certificate against the system's authorities.
//
// One attempt at a time per object (the connection is reused between
// attempts); distinct objects may run on distinct threads.
#ifndef HOST_EVENTS_SINKS_WEBHOOK_SINK_H
#define HOST_EVENTS_SINKS_WEBHOOK_SINK_H

#include "events/sinks/sink.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace host::events {

struct WebhookSinkOptions {
    std::string url;
    std::string secret; // empty: no signature header
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
};

// The secret in `file`: its content less trailing line ends; an empty one
// is refused.
Result<std::string> readWebhookSecret(const std::filesystem::path& file);

// "sha256=" and the lowercase hex HMAC-SHA256 of `body` under `secret`.
std::string webhookSignature(std::string_view secret, std::string_view body);

class WebhookSink final : public Sink {
public:
    // Fails for a URL that is not http:// or https://.
    static Result<std::unique_ptr<WebhookSink>> create(WebhookSinkOptions options);
    ~WebhookSink() override;

    const std::string& name() const override { return name_; }
    Status deliver(const DeliveryAttempt& attempt, std::stop_token stop) override;

private:
    explicit WebhookSink(WebhookSinkOptions options);

    WebhookSinkOptions options_;
    std::string name_ = "webhook";
    void* curl_ = nullptr; // CURL*, kept for its connection
};

} // namespace host::events

#endif // HOST_EVENTS_SINKS_WEBHOOK_SINK_H
