// klangor-send: hands paths to this user's running Klangor window, or
// starts klangor with them when no window listens. The file manager's
// "Open With" runs it.
//
//   klangor-send PATH...
#include "intake/copy_data.hpp"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace klangor;

const char* const kUsage =
    "usage: klangor-send PATH...\n"
    "Hands the paths (files or folders) to your running Klangor window, or opens\n"
    "the window with them when none is open.\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             every argument after it is a path\n";

// Connects to the window's socket; -1 when nobody listens.
int connectToWindow(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A window that hangs doesn't hang the file manager's helper too.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The token the desktop gave this process for raising a window, handed to
// the running window on a connection of its own. A window too old to know
// the record ignores it.
void sendActivationToken() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token || !*token) token = std::getenv("DESKTOP_STARTUP_ID");
    std::string why;
    if (!token || !*token || std::strlen(token) > kActivationTokenMaxBytes ||
        !PathFitsRecord(token, why))
        return;
    if (const int fd = connectToWindow(IntakeSocketPath()); fd >= 0) {
        writeAll(fd, EncodeCopyDataRecord(kActivationTokenIdentifier, {token}));
        ::close(fd);
    }
}

std::string programFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string() + "/";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<const char*> arguments;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!options || a.size() < 2 || a[0] != '-') {
            arguments.push_back(argv[i]);
        } else if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::printf("klangor-send %s\n", KLANGOR_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "klangor-send: unknown option: %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    if (arguments.empty()) {
        std::fprintf(stderr, "usage: klangor-send PATH...\n");
        return 2;
    }
    std::vector<std::string> paths;
    int refused = 0;
    for (const char* argument : arguments) {
        std::error_code ec;
        std::string path = std::filesystem::absolute(argument, ec).string();
        if (ec) path = argument;
        // A path that isn't there would only fail later in the window, unseen.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            std::fprintf(stderr, "klangor-send: %s: %s\n", argument,
                         std::strerror(ec && ec.value() != ENOENT ? ec.value() : ENOENT));
            ++refused;
            continue;
        }
        std::string why;
        if (!PathFitsRecord(path, why)) {
            std::fprintf(stderr, "klangor-send: %s: %s, so it can't be passed on\n", argument,
                         why.c_str());
            ++refused;
            continue;
        }
        paths.push_back(path);
    }
    if (paths.empty()) return 1;

    const std::vector<uint8_t> record = EncodeCopyDataRecord(kCopyDataIdentifier, paths);
    if (record.size() > kCopyDataHeaderSize + kCopyDataMaxBytes) {
        std::fprintf(stderr,
                     "klangor-send: too many paths for one message; send fewer at a time\n");
        return 1;
    }
    sendActivationToken();
    if (const int fd = connectToWindow(IntakeSocketPath()); fd >= 0) {
        const bool sent = writeAll(fd, record);
        ::close(fd);
        if (!sent) std::fprintf(stderr, "klangor-send: the window did not take the paths\n");
        return sent && refused == 0 ? 0 : 1;
    }

    // No window: this process becomes one. "--" keeps any path from being
    // read as one of klangor's options.
    const std::string klangor = programFolder() + "klangor";
    std::string endOfOptions = "--";
    std::vector<char*> command{const_cast<char*>(klangor.c_str()), endOfOptions.data()};
    for (std::string& p : paths)
        command.push_back(p.data());
    command.push_back(nullptr);
    ::execv(klangor.c_str(), command.data());
    std::fprintf(stderr, "klangor-send: %s could not be started: %s\n", klangor.c_str(),
                 std::strerror(errno));
    return 1;
}
