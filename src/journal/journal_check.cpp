#include "journal/journal_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "journal/journal_text.h"

namespace twincw::journal {

namespace {

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* what;
};

// Starts of the recordings and other binary files a journal path is most likely mistaken for.
constexpr std::array kSignatures{
    Signature{0, "RIFF", "a RIFF file (WAV)"},
    Signature{0, "RIFX", "a RIFF file (WAV)"},
    Signature{0, "RF64", "an RF64 recording"},
    Signature{0, "BW64", "a BW64 recording"},
    Signature{0, "FORM", "an IFF file (AIFF)"},
    Signature{0, "fLaC", "a FLAC recording"},
    Signature{0, "OggS", "an Ogg file"},
    Signature{0, "ID3", "an MP3 recording (ID3 tag)"},
    Signature{0, ".snd", "an AU recording"},
    Signature{0, "wvpk", "a WavPack recording"},
    Signature{0, "caff", "a CAF recording"},
    Signature{0, "MAC ", "an APE recording"},
    Signature{0, "#!AMR", "an AMR recording"},
    Signature{4, "ftyp", "an MP4 file"},
    Signature{0, "\x1A\x45\xDF\xA3", "a Matroska/WebM file"},
    Signature{0, "PK\x03\x04", "a ZIP archive"},
    Signature{0,
              "\x7F"
              "ELF",
              "a program"},
    Signature{0, "%PDF", "a PDF document"},
};

enum class ByteKind : unsigned char { Text, Cr, Lf, Control };

// Control bytes other than TAB, CR and LF, DEL, and 0x98 (unassigned in Windows-1251) are no text.
constexpr std::array<ByteKind, 256> kByteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (int c = 0; c < 0x20; ++c) kinds[static_cast<std::size_t>(c)] = ByteKind::Control;
    kinds['\t'] = ByteKind::Text;
    kinds['\r'] = ByteKind::Cr;
    kinds['\n'] = ByteKind::Lf;
    kinds[0x7F] = ByteKind::Control;
    kinds[0x98] = ByteKind::Control;
    return kinds;
}();

// The first byte from `k` on that is not plain text (or `size`). Eight bytes at a time: a word
// whose bytes are all text is passed whole, the rest byte by byte through the table.
std::size_t skipText(const char* data, std::size_t k, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    while (k + 8 <= size) {
        std::uint64_t v;
        std::memcpy(&v, data + k, 8);
        // Any byte below 0x20 (high bit clear and below after subtracting 0x20), 0x7F or 0x98.
        const bool below = ((v - kOnes * 0x20) & ~v & kHighs) != 0;
        if (below || hasZero(v ^ (kOnes * 0x7F)) || hasZero(v ^ (kOnes * 0x98))) break;
        k += 8;
    }
    while (k < size && kByteKinds[static_cast<unsigned char>(data[k])] == ByteKind::Text) ++k;
    return k;
}

std::string hexByte(unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[c >> 4] + kDigits[c & 15];
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The reason a file's first bytes give, or "" when they give none.
std::string reasonFromStart(std::string_view start) {
    for (const auto& s : kSignatures)
        if (start.size() >= s.offset + s.bytes.size() && start.substr(s.offset, s.bytes.size()) == s.bytes)
            return std::string("it is ") + s.what;
    if (start.starts_with("\xEF\xBB\xBF")) return "it starts with a UTF-8 byte-order mark";
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF"))
        return "it starts with a UTF-16 byte-order mark";
    if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0xFF &&
        (static_cast<unsigned char>(start[1]) & 0xE0) == 0xE0 && start.find('\n') == std::string_view::npos)
        return "it is an MPEG audio stream";
    return {};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> descriptorIdentity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool isJournalEntry(std::string_view line) {
    // "(DD :MM:Y…  hh:mm:ss-" then the channel's name and ") ".
    if (line.size() < 2 || line[0] != '(' || !digits(line, 1, 2) || line.substr(3, 2) != " :" || !digits(line, 5, 2) ||
        line.size() < 8 || line[7] != ':')
        return false;
    std::size_t i = 8;
    const std::size_t yearStart = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i - yearStart < 2) return false;
    if (line.substr(i, 2) != "  " || !digits(line, i + 2, 2) || line.substr(i + 4, 1) != ":" ||
        !digits(line, i + 5, 2) || line.substr(i + 7, 1) != ":" || !digits(line, i + 8, 2) ||
        line.substr(i + 10, 1) != "-")
        return false;
    const std::string_view rest = line.substr(i + 11);
    // The templates after "%1-": "Кр) %2" and "Син) %2".
    const std::string_view red = kRedEntryTemplate.substr(4, kRedEntryTemplate.size() - 6);
    const std::string_view blue = kBlueEntryTemplate.substr(4, kBlueEntryTemplate.size() - 6);
    return rest.starts_with(red) || rest.starts_with(blue);
}

namespace {

std::string checkContent(int fd, EntryRule rule, std::string& start) {
    constexpr std::size_t kLinePrefix = 64;  // longer than any entry's stamp and channel
    std::array<char, 65536> buffer{};
    std::string line;  // the start of the current line
    bool afterCr = false;
    bool entryFound = false;
    long long lineNumber = 1;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string("it cannot be read: ") + std::strerror(errno);
        }
        if (n == 0) break;
        if (start.empty()) start.assign(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 16));
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t k = 0; k < size; ++k) {
            if (!afterCr) {
                // Nearly every byte is text: run over them in a tight loop.
                const std::size_t run = k;
                k = skipText(buffer.data(), k, size);
                if (!entryFound && line.size() < kLinePrefix)
                    line.append(buffer.data() + run, std::min(k - run, kLinePrefix - line.size()));
                if (k == size) break;
            }
            const auto c = static_cast<unsigned char>(buffer[k]);
            const ByteKind kind = kByteKinds[c];
            if (afterCr && kind != ByteKind::Lf)
                return "it has a CR without LF at the end of line " + std::to_string(lineNumber);
            switch (kind) {
                case ByteKind::Lf:
                    if (!afterCr) return "it has lines ending in LF only, from line " + std::to_string(lineNumber);
                    afterCr = false;
                    if (!entryFound && isJournalEntry(line)) entryFound = true;
                    line.clear();
                    ++lineNumber;
                    break;
                case ByteKind::Cr:
                    afterCr = true;
                    break;
                case ByteKind::Control:
                    return "it holds binary data (byte " + hexByte(c) + " at offset " +
                           std::to_string(offset + static_cast<off_t>(k)) + ")";
                case ByteKind::Text:
                    break;
            }
        }
        offset += n;
    }
    if (afterCr) return "it has a CR without LF at the end of line " + std::to_string(lineNumber);
    if (offset == 0 || rule == EntryRule::NotNeeded) return {};
    if (!entryFound && !isJournalEntry(line)) return "none of its lines is a journal entry";
    return {};
}

}  // namespace

std::string checkJournalContent(int fd, EntryRule rule) {
    std::string start;
    std::string reason = checkContent(fd, rule, start);
    // A byte-order mark is made of letters of the code page; it still says the text is not ours.
    if (reason.empty() &&
        (start.starts_with("\xEF\xBB\xBF") || start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")))
        return reasonFromStart(start);
    if (reason.empty()) return {};
    // A recognised kind of file says more than the first odd byte in it.
    std::string kind = reasonFromStart(start);
    return kind.empty() ? reason : kind;
}

}  // namespace twincw::journal
