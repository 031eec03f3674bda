// The main() of every test binary: points HOME and the XDG folders at a private temporary
// folder so that no test reads or writes the user's real files, and silences the log.
#include "core/Logging/Log.hpp"
#include "tests/support/TempDir.hpp"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    quillora::test::TempDir home("quillora-home");
    // Keep a runtime folder given by the wrapper (D-Bus, keyring and X sockets live there).
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    quillora::Log::setSinks({});
    return RUN_ALL_TESTS();
}
