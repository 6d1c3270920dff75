// Splits a command line into an argument vector without a shell.
#pragma once

#include <string>
#include <vector>

namespace bass {

// Arguments are separated by blanks and tabs. Double quotes group (the quotes
// themselves are removed, "" is an empty argument), \" is a literal quote
// inside or outside quotes, and every other backslash is literal, so Windows-
// style and POSIX paths pass unchanged.
std::vector<std::string> splitCommandLine(const std::string& line);

} // namespace bass
