// The error state every sound layer keeps: a failure's code and sentence set and cleared
// together, also while a capture thread sets it beside the controlling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "audio/error_state.h"

namespace twincw::audio {
namespace {

TEST(ErrorState, KeepsTheLastFailureUntilASuccess) {
    ErrorState errors;
    EXPECT_EQ(errors.code(), Error::None);
    EXPECT_EQ(errors.text(), "");
    EXPECT_FALSE(errors.fail(Error::Busy, "the device is busy"));
    EXPECT_FALSE(errors.fail(Error::Format, "the format is not possible"));
    EXPECT_EQ(errors.code(), Error::Format);
    EXPECT_EQ(errors.text(), "the format is not possible");
    EXPECT_TRUE(errors.ok());
    EXPECT_EQ(errors.both(), (std::pair<Error, std::string>{Error::None, ""}));
}

// A capture thread reports its input lost while the controlling thread's operations fail and
// succeed: whoever reads the state gets a code with its own sentence, never one from another
// failure.
TEST(ErrorState, ACodeIsAlwaysReadWithItsOwnSentence) {
    ErrorState errors;
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        while (!stop.load()) errors.fail(Error::Lost, "The input \"Line in\" was lost: the device went away.");
    });
    std::thread control([&] {
        while (!stop.load()) {
            errors.fail(Error::Busy, "the device is busy");
            errors.ok();
        }
    });
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        const auto [code, text] = errors.both();
        const bool matches = (code == Error::None && text.empty()) ||
                             (code == Error::Busy && text == "the device is busy") ||
                             (code == Error::Lost && text.find("was lost") != std::string::npos);
        if (!matches) ++mismatches;
    }
    stop.store(true);
    capture.join();
    control.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace twincw::audio
