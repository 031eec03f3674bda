#pragma once

#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace quillora::test {

// The code of the URLError that `call` throws; absent (and a test failure) for anything else.
template <class F> std::optional<URLError::Code> urlErrorOf(F&& call) {
    try {
        call();
    } catch (const URLError& error) {
        return error.urlCode();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "expected a URLError, got: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected a URLError, the call succeeded";
    return std::nullopt;
}

// A request with a time-out short enough that a broken test fails fast instead of hanging.
inline HTTPRequest quickRequest(std::string url, std::string method = "GET") {
    HTTPRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = std::chrono::seconds(3);
    return request;
}

// Runs each test with privacy mode off and leaves it off, whatever the test did.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { PrivacyGuard::shared().setPrivacyMode(false); }
    void TearDown() override { PrivacyGuard::shared().setPrivacyMode(false); }

    NetworkService& session = NetworkService::session();
    LoopbackServer server;
};

} // namespace quillora::test
