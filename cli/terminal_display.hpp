// What klangor-cli shows while it works. Results go to standard output
// (failures to standard error), one line each, or one JSON object each with
// --json. The live progress (a line per running file and an overall line)
// goes to standard error, only when that is a terminal that can move its
// cursor, cut to the terminal's width and redrawn when the width changes.
#pragma once

#include "cli_options.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace klangor::cli {

// The text with control characters (C0, DEL, C1) and bytes that are not
// UTF-8 written as escapes ("\n", "\x1b"), so that a file name can't steer
// the terminal it is shown on.
std::string Printable(const std::string& text);

// The text cut to `width` columns (one per character), a long text losing
// its middle to "…", where names differ least.
std::string FitToWidth(const std::string& text, size_t width);

// A string as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

class Display {
public:
    // `resultLines` off: converted files are not shown (--json shows them).
    Display(size_t total, size_t slots, Verbosity verbosity, bool resultLines);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    void progress(size_t slot, const std::string& name, double percent);
    // A source refused before the run (not audio, not readable): said on
    // standard error, not one of the files counted.
    void refused(const std::string& line);
    // A converted file (not shown with --quiet) or a failed one; a
    // cancelled file is no file done.
    void succeeded(size_t slot, const std::string& line);
    void failed(size_t slot, const std::string& line, bool cancelled = false);
    // Any other line for standard output (the JSON objects, --verbose details).
    void print(const std::string& line);
    // Removes the live lines, before the program's last words.
    void finish();

    bool live() const { return live_; }

private:
    void done(size_t slot, std::FILE* stream, const std::string& line, bool counted = true);
    // A line as it is for a pipe or a file, escaped for a terminal.
    static void emit(std::FILE* stream, const std::string& line);
    void clear();
    void draw(const std::string& line);
    void redraw();

    std::mutex mutex_;
    size_t total_, done_ = 0;
    std::vector<size_t> drawn_; // the columns of each live line on the screen
    std::vector<std::string> lines_;
    Verbosity verbosity_;
    bool resultLines_;
    bool live_;
    bool stdoutTerminal_;
    size_t width_ = 80;
    std::chrono::steady_clock::time_point start_;
};

} // namespace klangor::cli
