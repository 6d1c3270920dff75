// Changing one text field of FLAC and Ogg Opus files, against metaflac and
// mutagen on the same files.
//
//   vorbis_tag_bench WORK_FOLDER
//
// Makes an album of 40 FLAC files (30 s each, tagged, a 100 KiB front
// cover, the padding flac leaves), the same album as Ogg Opus, and a 1 GB
// FLAC whose metadata has room in its padding. Times changing ALBUM in every
// file of an album and in the large file, best of three runs. An in-place
// FLAC save writes only the metadata, so its time must not depend on the
// size of the file.
#include "bench_support.hpp"

#include "container/tags.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace bench;

double ours(const std::vector<std::string>& files, const std::string& album) {
    const auto start = Clock::now();
    for (const auto& f : files) {
        tags::TTags t;
        t.LoadFromFile(u16(f));
        t.SetTag(u"ALBUM", u16(album));
        if (t.SaveToFile(u16(f), tags::ttAutomatic) != 0) {
            std::fprintf(stderr, "saving %s failed\n", f.c_str());
            std::exit(1);
        }
    }
    return seconds(start);
}

std::string joined(const std::vector<std::string>& files) {
    std::string s;
    for (const auto& f : files)
        s += " " + f;
    return s;
}

double mutagen(const std::vector<std::string>& files, const std::string& album) {
    return timed("/usr/bin/python3 -c \"import sys, mutagen\nfor p in sys.argv[2:]:\n"
                 "    f = mutagen.File(p)\n    f['ALBUM'] = sys.argv[1]\n    f.save()\" " +
                 album + joined(files));
}

double metaflac(const std::vector<std::string>& files, const std::string& album) {
    return timed("metaflac --remove-tag=ALBUM --set-tag=ALBUM=" + album + joined(files));
}

struct Row {
    const char* what;
    std::vector<std::string> files;
    bool flac;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorbis_tag_bench WORK_FOLDER\n");
        return 2;
    }
    const fs::path work = fs::path(argv[1]) / "vorbis-tags";
    fs::create_directories(work / "flac");
    fs::create_directories(work / "opus");
    const std::string wav = (work / "track.wav").string(), cover = (work / "cover.jpg").string();
    if (!fs::exists(wav))
        must("sox -R -n -r 44100 -c 2 -b 16 " + wav +
             " synth 30 pinknoise vol 0.3 synth 30 sine mix 200-4000");
    if (!fs::exists(cover))
        must("ffmpeg -v error -f lavfi -i 'nullsrc=s=400x400,geq=random(1)*255:128:128' "
             "-frames:v 1 -q:v 2 " +
             cover);

    std::vector<std::string> flacs, opuses;
    for (int i = 1; i <= 40; ++i) {
        const std::string flac = (work / "flac" / ("t" + std::to_string(i) + ".flac")).string();
        const std::string opus = (work / "opus" / ("t" + std::to_string(i) + ".opus")).string();
        const std::string tagsArgs =
            " -T TITLE=Track" + std::to_string(i) +
            " -T ARTIST=Artist -T ALBUM=Album -T TRACKNUMBER=" + std::to_string(i) +
            " --picture=" + cover + " ";
        if (!fs::exists(flac)) must("flac -s -f" + tagsArgs + "-o " + flac + " " + wav);
        if (!fs::exists(opus))
            must("opusenc --quiet --title Track" + std::to_string(i) +
                 " --artist Artist --album Album --picture " + cover + " " + wav + " " + opus);
        flacs.push_back(flac);
        opuses.push_back(opus);
    }
    // The large file: real metadata and frames, then zeros up to 1 GB (no
    // tool reads the audio to change a tag).
    const std::string big = (work / "big.flac").string();
    if (!fs::exists(big) || fs::file_size(big) < (1u << 30)) {
        fs::copy_file(flacs[0], big, fs::copy_options::overwrite_existing);
        fs::resize_file(big, uintmax_t{1} << 30);
    }

    const Row rows[] = {
        {"ALBUM in 40 FLAC files (30 s each)", flacs, true},
        {"ALBUM in a 1 GB FLAC", {big}, true},
        {"ALBUM in 40 Opus files (30 s each)", opuses, false},
    };
    std::printf("%-38s %9s %9s %9s\n", "", "ours s", "metaflac", "mutagen s");
    for (const Row& r : rows) {
        double best[3] = {1e30, 1e30, 1e30};
        for (int run = 0; run < 3; ++run) {
            const std::string album = "Album" + std::to_string(run);
            best[0] = std::min(best[0], ours(r.files, album + "o"));
            if (r.flac) best[1] = std::min(best[1], metaflac(r.files, album + "f"));
            best[2] = std::min(best[2], mutagen(r.files, album + "m"));
        }
        if (r.flac)
            std::printf("%-38s %9.3f %9.3f %9.3f\n", r.what, best[0], best[1], best[2]);
        else
            std::printf("%-38s %9.3f %9s %9.3f\n", r.what, best[0], "-", best[2]);
    }
    return 0;
}
