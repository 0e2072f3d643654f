// The local webhook receiver of the events tests (webhook_server.py, run by
// python3 on a free loopback port): what it answers is planned by the
// test, and it records every request it got with its checked signature.
// The script's path is DSP_WEBHOOK_SERVER.
#ifndef TESTS_HOST_EVENTS_WEBHOOK_SERVER_H
#define TESTS_HOST_EVENTS_WEBHOOK_SERVER_H

#include "child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

class WebhookServer {
public:
    WebhookServer(const std::string& secret, const std::string& plan)
        : process_({"python3", DSP_WEBHOOK_SERVER, secret, plan})
    {
        EXPECT_TRUE(process_.waitForText("listening "));
        std::istringstream(process_.output().substr(process_.output().find("listening ") + 10)) >> port_;
    }
    ~WebhookServer() { process_.signal(SIGKILL); process_.wait(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/events"; }
    bool waitForRequests(int count) { return process_.waitForText("{\"n\": " + std::to_string(count) + ","); }
    // Waits for a request with the header X-Event-Id: `id`.
    bool waitForEvent(const std::string& id) { return process_.waitForText("\"id\": \"" + id + "\""); }
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> list;
        std::istringstream output(process_.output());
        for (std::string line; std::getline(output, line);)
            if (!line.empty() && line[0] == '{')
                list.push_back(nlohmann::json::parse(line));
        return list;
    }

private:
    ChildProcess process_;
    int port_ = 0;
};

#endif // TESTS_HOST_EVENTS_WEBHOOK_SERVER_H
