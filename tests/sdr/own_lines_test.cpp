// The filter that keeps a device library's chatter off the program's standard error: only the
// program's own lines pass, each whole, whatever another thread writes in the middle of one.
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sdr_inputs.h"

namespace twincw::cli {
namespace {

// std::cerr written into a string while it lives (the filter passes on to what it found).
class CerrCapture {
public:
    CerrCapture() : m_previous(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(m_previous); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_previous;
};

TEST(OwnLinesOnly, KeepsAProgramLineWholeWhenAnotherThreadWritesInsideIt) {
    const CerrCapture capture;
    {
        const OwnLinesOnly filter("twincw-decode:");
        std::cerr << "twincw-decode: 16384 I/Q";
        // An audio layer's warning from its own thread, in the form that starts with a break.
        std::thread([] {
            std::cerr << '\n'
                      << "RtApiPulse: audio read error"
                      << "\n\n";
        }).join();
        std::cerr << " samples dropped in all (0.3 s)" << std::endl;
        std::thread([] { std::cerr << "twincw-decode: a line of the program's from another thread\n"; }).join();
    }
    EXPECT_EQ(capture.text(),
              "twincw-decode: 16384 I/Q samples dropped in all (0.3 s)\n"
              "twincw-decode: a line of the program's from another thread\n");
}

TEST(OwnLinesOnly, DropsOtherLinesAndPassesAnUnendedOwnLineAtTheEnd) {
    const CerrCapture capture;
    {
        const OwnLinesOnly filter("twincw:");
        std::cerr << "[INFO] module probing\n"
                  << "twincw: first\n"
                  << "  twincw: not at the start\n";
        std::cerr << "twincw: last, with no line break";
    }
    EXPECT_EQ(capture.text(), "twincw: first\ntwincw: last, with no line break");
    std::cerr << "after the filter\n";
    EXPECT_EQ(capture.text(), "twincw: first\ntwincw: last, with no line breakafter the filter\n");
}

}  // namespace
}  // namespace twincw::cli
