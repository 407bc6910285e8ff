// Phases of a longer system test, each reported on its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vocix::test {

// Runs one phase of a test that has several, or one row of a table: a fatal
// failure (ASSERT_*) ends that phase alone, so the phases after it still run
// and report. Every failure inside names the phase.
inline void phase(const std::string& name, const std::function<void()>& steps) {
    SCOPED_TRACE(name);
    steps();
}

}  // namespace vocix::test
