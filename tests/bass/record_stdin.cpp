// record-stdin OUTPUT [EXIT_CODE [MAX_BYTES]]: copies standard input to OUTPUT
// and exits with EXIT_CODE; with MAX_BYTES it stops reading after that many
// bytes and exits at once, like an encoder that gives up.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 2;
    const int code = argc > 2 ? std::atoi(argv[2]) : 0;
    const long long limit = argc > 3 ? std::atoll(argv[3]) : -1;
    char buffer[65536];
    long long total = 0;
    for (;;) {
        if (limit >= 0 && total >= limit) break;
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        std::fwrite(buffer, 1, static_cast<size_t>(n), out);
        total += n;
    }
    std::fclose(out);
    return code;
}
