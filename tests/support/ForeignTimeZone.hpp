#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quillora::test {

// Runs the test body in a time zone far from UTC, then restores the machine's own, so that
// a date taken from local time would show.
class ForeignTimeZone {
public:
    explicit ForeignTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ForeignTimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ForeignTimeZone(const ForeignTimeZone&) = delete;
    ForeignTimeZone& operator=(const ForeignTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace quillora::test
