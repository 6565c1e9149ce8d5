/*
 * Fetches a page the way a browser would, without a window. browse() splits each URL with
 * splitUrl, then fetches it over HTTPS (checking the server certificate against the given CA file)
 * or over plain HTTP. Failed fetches are retried every 50 ms until one overall deadline passes.
 * Location headers of 3xx answers are followed for at most eight hops.
 */
#include "user_agent.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <thread>

namespace sandbox {

namespace {

struct Target
{
    std::string scheme, host, pathAndQuery;
    int port = 0;
};

bool splitUrl(const std::string &url, Target &t)
{
    // Accepts a scheme, then a bracketed IPv6 literal or a host without slash or colon, an
    // optional decimal port and an optional path; a relative Location such as "/next" fails here
    // and ends the walk with "bad url".
    static const std::regex re(R"(^(https?)://(\[[^\]]+\]|[^/:]+)(?::(\d+))?(/.*)?$)");
    std::smatch m;
    if (!std::regex_match(url, m, re))
        return false;
    t.scheme = m[1];
    t.host = m[2];
    t.port = m[3].matched ? std::stoi(m[3]) : (t.scheme == "https" ? 443 : 80);
    t.pathAndQuery = m[4].matched ? std::string(m[4]) : "/";
    return true;
}

} // namespace

std::string browse(const std::string &start, const std::string &caFile, int timeoutMs, std::string *error)
{
    // One deadline covers every hop, so retries on a later hop get only the time the earlier hops
    // left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string url = start;
    for (int hop = 0; hop < 8; ++hop) {
        Target t;
        if (!splitUrl(url, t)) {
            if (error)
                *error = "bad url: " + url;
            return "";
        }
        auto fetch = [&]() -> httplib::Result {
            if (t.scheme == "https") {
                httplib::SSLClient client(t.host, t.port);
                client.set_ca_cert_path(caFile.c_str());
                client.enable_server_certificate_verification(true);
                client.set_connection_timeout(2, 0);
                client.set_read_timeout(5, 0);
                return client.Get(t.pathAndQuery.c_str());
            }
            httplib::Client client(t.host, t.port);
            // The 200 ms connect time-out lets a refused or slow connect to the local listener
            // fail quickly, so the 50 ms retry loop keeps probing until it is up.
            client.set_connection_timeout(0, 200000);
            client.set_read_timeout(5, 0);
            return client.Get(t.pathAndQuery.c_str());
        };
        // The local listener comes up only after the page has been opened: retry.
        httplib::Result res = fetch();
        while (!res && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res = fetch();
        }
        if (!res) {
            if (error)
                *error = "no answer from " + url + ": " + httplib::to_string(res.error());
            return "";
        }
        // A 3xx without Location is returned like any other answer, and 4xx or 5xx bodies are
        // returned as well: only a failed fetch counts as an error.
        if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
            url = res->get_header_value("Location");
            continue;
        }
        return res->body;
    }
    if (error)
        *error = "too many redirects";
    return "";
}

}  // namespace sandbox
