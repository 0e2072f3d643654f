/*
 * Posts each delivery attempt's JSON body to the configured URL through one reused libcurl handle,
 * and signs it with HMAC-SHA256 when a secret is set. create checks the URL scheme, initialises
 * libcurl once per process, and fails when no handle can be made. deliver then resets the handle's
 * options, builds the headers and runs one blocking transfer. Two callbacks share a Transfer
 * record with that transfer: one keeps the start of the response for the failure message, and the
 * other aborts the transfer once stop is requested. Only a 2xx response code counts as delivered.
 */
#include "events/sinks/webhook_sink.h"

#include "events/output_excerpt.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace host::events {

namespace {

// Reaches both callbacks of one transfer through libcurl's user pointers. It lives on deliver's
// stack, so it must outlast curl_easy_perform.
struct Transfer {
    std::string answer; // the first bytes of the response body
    std::stop_token stop;
};

// Keeps at most 512 bytes in all: with 300 kept and a 400-byte chunk, 212 are appended. It still
// returns the full count, because libcurl fails the transfer when a write callback returns less
// than it was given.
size_t keepAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->answer.size() < 512)
        transfer->answer.append(data, std::min(bytes, 512 - transfer->answer.size()));
    return bytes;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, so a stop request ends the
// attempt as a failure.
int abortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// A header list freed when it goes.
class Headers {
public:
    ~Headers() { curl_slist_free_all(list_); }
    void add(const std::string& header) { list_ = curl_slist_append(list_, header.c_str()); }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

} // namespace

Result<std::string> readWebhookSecret(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Status::failure("cannot read the webhook secret file " + file.string());
    std::stringstream content;
    content << in.rdbuf();
    std::string secret = content.str();
    // Only trailing line ends go, so "abc\r\n" becomes "abc"; spaces and inner line breaks stay
    // part of the secret.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
        secret.pop_back();
    if (secret.empty())
        return Status::failure("the webhook secret file " + file.string() + " is empty");
    return secret;
}

std::string webhookSignature(std::string_view secret, std::string_view body)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A SHA-256 digest is 32 bytes, so the result is "sha256=" followed by 64 hex digits.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
    std::string signature = "sha256=";
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        // %02x keeps leading zeros, so byte 0x0a gives "0a", not "a".
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        signature += hex;
    }
    return signature;
}

Result<std::unique_ptr<WebhookSink>> WebhookSink::create(WebhookSinkOptions options)
{
    if (options.url.rfind("http://", 0) != 0 && options.url.rfind("https://", 0) != 0)
        return Status::failure("the webhook URL must begin with http:// or https://");
    static std::once_flag initialised;
    // curl_global_init must run before the first curl_easy_init. call_once makes that hold even
    // when sinks are created on several threads.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<WebhookSink> sink(new WebhookSink(std::move(options)));
    if (sink->curl_ == nullptr)
        return Status::failure("cannot set up an HTTP client for the webhook");
    return sink;
}

WebhookSink::WebhookSink(WebhookSinkOptions options) : options_(std::move(options)), curl_(curl_easy_init()) {}

WebhookSink::~WebhookSink()
{
    if (curl_ != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Status WebhookSink::deliver(const DeliveryAttempt& attempt, std::stop_token stop)
{
    CURL* curl = static_cast<CURL*>(curl_);
    // Clears the options a previous attempt set but keeps the handle's open connections, so a
    // retry can reuse them.
    curl_easy_reset(curl);
    Headers headers;
    headers.add("Content-Type: application/json");
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" for larger bodies
    // and then waiting for the server's go-ahead.
    headers.add("Expect:");
    headers.add("X-Event-Type: " + std::string(attempt.eventType));
    headers.add("X-Event-Id: " + std::string(attempt.eventId));
    headers.add("X-Event-Attempt: " + std::to_string(attempt.attempt));
    if (!options_.secret.empty())
        headers.add("X-Event-Signature: " + webhookSignature(options_.secret, attempt.body));

    Transfer transfer{{}, stop};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which matters when deliveries run off
    // the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is not copied here, so attempt.body must stay valid until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, attempt.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(attempt.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortOnStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Without this, libcurl never calls the progress callback, and a stop request would go
    // unnoticed until the time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        // The error buffer holds libcurl's more specific text when it was filled; otherwise the
        // generic text for the code is used.
        const std::string why = error[0] != '\0' ? error : curl_easy_strerror(result);
        return Status::failure("POST to the webhook failed: " + why);
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Redirect following is never switched on, so a 301 or 302 ends up here as a failure, just
    // like a 404 or 500.
    if (code >= 200 && code < 300)
        return Status::ok();
    return Status::failure("the webhook answered HTTP " + std::to_string(code) + outputExcerpt(transfer.answer));
}

} // namespace host::events
