#include "driver/folder_output.hpp"

#include "driver/encode_plan.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace klangor {

namespace {

// An empty folder is the working folder and stays empty: "/" would be
// the file system's root.
std::string withDelimiter(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Whether two folder texts name the same folder as written: "." and ""
// are the working folder, "a/./b/" is "a/b". Links are not followed.
bool sameFolder(const std::string& a, const std::string& b) {
    auto clean = [](const std::string& folder) {
        std::string text =
            std::filesystem::path(folder.empty() ? "." : folder).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    return clean(a) == clean(b);
}

} // namespace

std::string RootFolderOf(const std::string& inputFolder) {
    std::string folder = inputFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::string FolderOutputPath(const ConverterSettings& s, const std::string& fileName,
                             const std::string& rootFolder) {
    const std::string root = withDelimiter(rootFolder);
    // The source's path with the output extension, below the root.
    const std::string renamed = ReplaceExtension(fileName, FormatExtension(SelectedFormat(s)));
    std::string relative =
        renamed.compare(0, root.size(), root) == 0 ? renamed.substr(root.size()) : renamed;
    const std::string out = s.outputFolder.empty() ? root : withDelimiter(s.outputFolder);
    if (sameFolder(out, root)) {
        const size_t first = relative.find('/');
        if (first != std::string::npos)
            relative.replace(first, 1, std::string(FormatExtension(SelectedFormat(s))) + '/');
    }
    return out + relative;
}

void CopyFileTimes(const ConverterSettings& s, const std::string& source,
                   const std::string& output) {
    if (!s.preserveChangedTime) return;
    struct stat src {
    }, out{};
    if (::stat(source.c_str(), &src) != 0 || ::stat(output.c_str(), &out) != 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
    ::utimensat(AT_FDCWD, output.c_str(), times, 0);
}

} // namespace klangor
