// The journal writer's cost against the size of the journal: decodes that finish lines while the
// core is busy (35 lines in 1.6 s, as a 9-second recording; 40 lines in 8 s, with saves on the
// way), and 2000 entries added as fast as they come, each run once with an empty journal and
// once with a 50 MB one. Prints wall time, the ratio and the peak
// memory of each run (every run in a child process of its own).
//   build/dev/bench/journal_bench [directory]      (default: the temporary directory)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cp1251.h"
#include "journal/journal_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using twincw::journal::JournalWriter;

std::string entry(int n) {
    return twincw::utf8ToCp1251("(05 :03:2024  14:07:09-Кр)  CQ CQ DE UA3ABC UA3ABC PSE K ") + std::to_string(n);
}

void makeJournal(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string chunk;
    for (int n = 0; chunk.size() < (1u << 20); ++n) chunk += entry(n) + "\r\n";
    for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

// Keeps the core busy until `until`, as the decoder would.
double work(Clock::time_point until) {
    double x = 1.0;
    while (Clock::now() < until)
        for (int i = 0; i < 10000; ++i) x = std::sqrt(x + 1.0);
    return x;
}

struct Figures {
    double seconds;
    double cpuSeconds;  // user + system, all threads
    long maxRssKb;
};

double toSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs `run` in a child and returns its wall time and peak memory.
template <class Run>
Figures inChild(Run run) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto start = Clock::now();
        const bool ok = run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const Figures f{ok ? seconds : -1.0, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime), usage.ru_maxrss};
        if (::write(pipeFds[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    Figures f{-1.0, 0.0, 0};
    if (::read(pipeFds[0], &f, sizeof f) != sizeof f) f.seconds = -1.0;
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return f;
}

// `lines` finished evenly over `seconds` of decoding, then close.
bool decoding(const fs::path& file, int lines, double seconds) {
    auto opened = JournalWriter::open(file);
    if (!opened.writer) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return false;
    }
    const auto start = Clock::now();
    volatile double sink = 0;
    for (int n = 1; n <= lines; ++n) {
        sink = sink + work(start + std::chrono::microseconds(static_cast<long long>(seconds * 1e6) * n / lines));
        opened.writer->add(entry(n));
    }
    const auto closed = opened.writer->close();
    if (!closed.ok()) std::fprintf(stderr, "%s\n", closed.error.c_str());
    return closed.ok();
}

bool burst(const fs::path& file) {
    auto opened = JournalWriter::open(file);
    if (!opened.writer) return false;
    for (int n = 1; n <= 2000; ++n) opened.writer->add(entry(n));
    return opened.writer->close().ok();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path dir = base / ("twincw-journal-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "Magazine.txt";
    constexpr std::size_t kLarge = 50u << 20;

    std::printf("%-44s %10s %10s %8s %15s %14s\n", "run", "empty", "50 MB", "ratio", "CPU empty/50MB", "peak RSS kB");
    using Run = bool (*)(const fs::path&);
    const std::pair<const char*, Run> runs[] = {
        {"35 lines in 1.6 s of decoding (a 9 s file)", [](const fs::path& f) { return decoding(f, 35, 1.6); }},
        {"40 lines in 8 s of decoding", [](const fs::path& f) { return decoding(f, 40, 8.0); }},
        {"2000 entries at once (open, one save)", &burst},
    };
    for (const auto& [name, run] : runs) {
        fs::remove(file);
        const Figures empty = inChild([&] { return run(file); });
        makeJournal(file, kLarge);
        const Figures large = inChild([&] { return run(file); });
        std::printf("%-44s %9.2fs %9.2fs %7.2fx %6.2fs/%6.2fs %6ld/%6ld\n", name, empty.seconds, large.seconds,
                    large.seconds / empty.seconds, empty.cpuSeconds, large.cpuSeconds, empty.maxRssKb, large.maxRssKb);
    }
    fs::remove_all(dir);
}
