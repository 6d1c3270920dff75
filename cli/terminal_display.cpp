/*
 * Keeps a block of progress lines on stderr, one per busy slot plus a total, and lets finished
 * lines scroll above it; the text helpers here make strings fit for a terminal or for JSON. A
 * typical update takes mutex_, erases the block, writes its line and redraws, with drawn_
 * remembering the columns each drawn line took. When the display is not live, only the plain lines
 * are written.
 */
#include "terminal_display.hpp"

#include "texts/messages.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace klangor::cli {

namespace {

std::atomic<bool> gResized{false};

// A signal handler may do very little, so it only sets the flag; the next clear() measures the
// window again.
void onResize(int) {
    gResized = true;
}

size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are no well-formed sequence.
size_t utf8At(const std::string& text, size_t at, char32_t& c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Leads 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF,
    // so both count as malformed.
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char hex[8];
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = utf8At(text, i, c);
        if (length == 0) { // not UTF-8: the byte itself, escaped
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += hex;
            ++i;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            // Doubled so that a backslash in the text can't be mistaken for the start of an escape
            // written here.
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string FitToWidth(const std::string& text, size_t width) {
    // Offsets of every character's first byte (the text is Printable's).
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= width) return text;
    if (width == 0) return {};
    // The ellipsis takes one column and the head gets the odd one: width 10 keeps 9 characters, 5
    // from the start and 4 from the end.
    const size_t keep = width - 1, head = (keep + 1) / 2, tail = keep - head;
    return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[starts.size() - tail]);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    char hex[8];
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = utf8At(text, i, c);
        if (length == 0) { // JSON holds Unicode only: a stray byte as U+FFFD
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

Display::Display(size_t total, size_t slots, Verbosity verbosity, bool resultLines)
    : total_(total), lines_(slots), verbosity_(verbosity), resultLines_(resultLines),
      stdoutTerminal_(::isatty(STDOUT_FILENO) != 0), start_(std::chrono::steady_clock::now()) {
    const char* term = std::getenv("TERM");
    // Both stderr being a terminal and TERM matter, since redrawing depends on cursor movement
    // that a dumb terminal lacks.
    live_ = verbosity != Verbosity::Quiet && ::isatty(STDERR_FILENO) != 0 && term &&
            std::strcmp(term, "dumb") != 0;
    if (live_) {
        width_ = terminalWidth();
        struct sigaction resize {};
        resize.sa_handler = onResize;
        sigemptyset(&resize.sa_mask);
        // System calls interrupted by a resize are restarted where the system allows it, instead
        // of failing with EINTR.
        resize.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &resize, nullptr);
    }
}

Display::~Display() {
    finish();
}

void Display::progress(size_t slot, const std::string& name, double percent) {
    if (!live_) return;
    std::lock_guard lock(mutex_);
    lines_[slot] = Printable(name) + "  " + std::to_string(static_cast<int>(percent)) + "%";
    redraw();
}

void Display::refused(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (live_) clear();
    emit(stderr, line);
    if (live_) redraw();
}

void Display::succeeded(size_t slot, const std::string& line) {
    // A null stream still counts the file and frees its slot, but prints nothing.
    done(slot, verbosity_ == Verbosity::Quiet || !resultLines_ ? nullptr : stdout, line);
}

void Display::failed(size_t slot, const std::string& line, bool cancelled) {
    // A cancelled file is reported but left out of the finished count.
    done(slot, stderr, line, !cancelled);
}

void Display::print(const std::string& line) {
    std::lock_guard lock(mutex_);
    // With stdout redirected the line doesn't land on the screen, so the block can stay until
    // redraw() replaces it.
    if (live_ && stdoutTerminal_) clear();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    if (live_) redraw();
}

void Display::finish() {
    std::lock_guard lock(mutex_);
    if (live_) clear();
    // Later calls then print plain lines without a block, and a second finish(), as from the
    // destructor, erases nothing.
    live_ = false;
}

void Display::done(size_t slot, std::FILE* stream, const std::string& line, bool counted) {
    std::lock_guard lock(mutex_);
    if (counted) ++done_;
    if (live_) {
        clear();
        // An empty line marks the slot as idle, and redraw() leaves it out.
        lines_[slot].clear();
    }
    if (stream) emit(stream, line);
    if (live_) redraw();
}

void Display::emit(std::FILE* stream, const std::string& line) {
    // Escaping is for terminals only; a file or pipe receives the line's bytes unchanged.
    const bool terminal = ::isatty(::fileno(stream)) != 0;
    std::fprintf(stream, "%s\n", terminal ? Printable(line).c_str() : line.c_str());
    std::fflush(stream);
}

// Takes no lock itself, as do draw() and redraw(): the caller must hold mutex_.
void Display::clear() {
    // The terminal may have narrowed since the lines were drawn and wrapped
    // them: up by the rows they take now, then everything below.
    if (gResized.exchange(false)) width_ = terminalWidth();
    size_t rows = 0;
    for (const size_t columns : drawn_)
        rows += columns == 0 ? 1 : (columns + width_ - 1) / width_;
    if (rows > 0) std::fprintf(stderr, "\x1b[%zuA\r\x1b[J", rows);
    // With the counts gone, a second clear() moves nothing, so redraw() can call it again after
    // its caller already did.
    drawn_.clear();
}

void Display::draw(const std::string& line) {
    // One column is left free so that a full line doesn't reach the right edge and wrap.
    const std::string fitted = FitToWidth(line, width_ - 1);
    std::fprintf(stderr, "%s\n", fitted.c_str());
    size_t columns = 0;
    for (const char c : fitted)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    drawn_.push_back(columns);
}

void Display::redraw() {
    clear();
    for (const std::string& l : lines_)
        if (!l.empty()) draw("  " + l);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Only finished files count, not the percentages of running ones: 3 of 4 done is 75. A total
    // of zero counts as complete, which avoids dividing by it.
    const double percent =
        total_ ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100;
    draw(std::to_string(done_) + " of " + std::to_string(total_) + " files, " +
         RemainingTimeText(elapsed, percent));
    std::fflush(stderr);
}

} // namespace klangor::cli
