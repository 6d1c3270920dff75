// Tag loading and saving against TagLib and mutagen on the same files.
//
//   tag_bench WORK_FOLDER
//
// Makes 1,000 small MP3 files whose ID3v2 tags carry a 100 KiB picture, as
// many WavPack files with the same in an APE tag, and a 500 MB MP3 with room
// in its tag's padding, then times loading every small file's tags and
// saving a changed title into the large file, in its ID3v2 tag and in an
// APE tag at its end (in place, so the time must not depend on the file's
// size). Then a 500 MB M4A with moov in front: a title saved while moov has
// room (in place), and saves that must rewrite the file, against copying it.
// Then a 500 MB WAV, whose INFO chunk goes in front of the samples (every
// save rewrites it), and a 100 MB WMA: a title saved within the header's
// padding, and saves whose header outgrows it.
// TagLib runs in taglib_tags (built when libtag is present), mutagen through
// python3.
#include "bench_support.hpp"

#include "container/tags.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace bench;

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A tag with the usual text fields and one front cover.
void tagFile(const std::string& path, int number, const std::vector<uint8_t>& picture,
             tags::TTagType type = tags::ttID3v2) {
    tags::TTags t;
    t.SetTag(u"TITLE", u16("Title " + std::to_string(number)));
    t.SetTag(u"ARTIST", u"Artist");
    t.SetTag(u"ALBUM", u"Album");
    t.SetTag(u"TRACKNUMBER", u16(std::to_string(number % 20 + 1)));
    t.SetTag(u"GENRE", u"Rock");
    t.SetTag(u"COMMENT", u"A comment");
    tags::TMemoryStream s(picture);
    t.AddCoverArt(u"Cover", s, u"image/jpeg")->CoverType = 3;
    if (t.SaveToFile(u16(path), type) != 0) std::exit(1);
}

// What any safe rewrite of `path` costs at least: a copy flushed to the
// disk that then takes the place of a file as large (whose blocks are freed).
double copyInPlace(const std::string& path) {
    const std::string copied = path + ".copied", fresh = path + ".fresh";
    fs::copy_file(path, copied, fs::copy_options::overwrite_existing);
    const auto start = Clock::now();
    fs::copy_file(path, fresh, fs::copy_options::overwrite_existing);
    const int fd = ::open(fresh.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) std::exit(1);
    ::close(fd);
    fs::rename(fresh, copied);
    const double took = seconds(start);
    fs::remove(copied);
    return took;
}

// Saves `title` into `path` as `type`, the WMA header's padding set to
// `wmaPadding`; the seconds it took.
double saveTitle(const std::string& path, tags::TTagType type, const std::u16string& title,
                 uint32_t wmaPadding = 4096) {
    const auto start = Clock::now();
    tags::TTags t;
    t.LoadFromFile(u16(path));
    t.WMATag->PaddingToWrite = wmaPadding;
    t.SetTag(u"TITLE", title);
    if (t.SaveToFile(u16(path), type) != 0) std::exit(1);
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tag_bench WORK_FOLDER\n");
        return 2;
    }
    const fs::path work = fs::path(argv[1]) / "tags";
    const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
    fs::create_directories(work / "many");
    const std::string audio = (work / "audio.mp3").string();
    if (!fs::exists(audio) &&
        std::system(("sox -R -n -r 44100 -c 2 -b 16 " + (work / "a.wav").string() +
                     " synth 5 sine 440 && lame --quiet -b 128 " + (work / "a.wav").string() + " " +
                     audio)
                        .c_str()) != 0)
        return 1;
    const std::vector<uint8_t> mp3 = readAll(audio);
    std::vector<uint8_t> picture(100 * 1024, 0x5A);
    picture[0] = 0xFF;
    picture[1] = 0xD8;

    const std::string wavPack = (work / "audio.wv").string();
    if (!fs::exists(wavPack) &&
        std::system(("wavpack -q -y " + (work / "a.wav").string() + " -o " + wavPack).c_str()) != 0)
        return 1;
    const std::vector<uint8_t> wv = readAll(wavPack);

    std::vector<std::string> files, wavPacks;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = (work / "many" / ("f" + std::to_string(i) + ".wv")).string();
        if (!fs::exists(path)) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(wv.data()),
                       static_cast<std::streamsize>(wv.size()));
            tagFile(path, i, picture, tags::ttAPEv2);
        }
        wavPacks.push_back(path);
    }
    for (int i = 0; i < 1000; ++i) {
        const std::string path = (work / "many" / ("f" + std::to_string(i) + ".mp3")).string();
        if (!fs::exists(path)) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(mp3.data()),
                       static_cast<std::streamsize>(mp3.size()));
            tagFile(path, i, picture);
        }
        files.push_back(path);
    }
    const std::string big = (work / "big.mp3").string();
    if (!fs::exists(big) || fs::file_size(big) < 500'000'000) {
        std::ofstream out(big, std::ios::binary);
        for (size_t written = 0; written < 500'000'000; written += mp3.size())
            out.write(reinterpret_cast<const char*>(mp3.data()),
                      static_cast<std::streamsize>(mp3.size()));
        out.close();
        tagFile(big, 0, picture);
    }

    // Loading: ours in this process; the others as programs over the same list.
    const std::string list = (work / "list.txt").string();
    {
        std::ofstream l(list);
        for (const auto& f : files)
            l << f << '\n';
    }
    // Every file read once first: the first reader would otherwise pay for
    // the disk alone.
    for (const auto* set : {&files, &wavPacks})
        for (const auto& f : *set)
            readAll(f);
    auto start = Clock::now();
    size_t pictures = 0;
    for (const auto& f : files) {
        tags::TTags t;
        t.LoadFromFile(u16(f));
        pictures += static_cast<size_t>(t.CoverArtCount());
    }
    const double oursLoad = seconds(start);
    if (pictures != files.size()) return 1;
    const std::string taglib = self + "/taglib_tags";
    const bool haveTaglib = fs::exists(taglib);
    const double taglibLoad = haveTaglib ? timed(taglib + " load " + list) : 0;
    const std::string mutagenLoad =
        "/usr/bin/python3 -c \"import sys\nfrom mutagen.id3 import ID3\n"
        "n = 0\nfor p in open(sys.argv[1]).read().split():\n"
        "    n += len(ID3(p).getall('APIC'))\nassert n == 1000\" " +
        list;
    const double mutagenLoadTime = timed(mutagenLoad);

    // The same for the APE tags of the WavPack files.
    const std::string wavPackList = (work / "wavpack-list.txt").string();
    {
        std::ofstream l(wavPackList);
        for (const auto& f : wavPacks)
            l << f << '\n';
    }
    start = Clock::now();
    pictures = 0;
    for (const auto& f : wavPacks) {
        tags::TTags t;
        t.LoadFromFile(u16(f));
        pictures += static_cast<size_t>(t.CoverArtCount());
    }
    const double oursApeLoad = seconds(start);
    if (pictures != wavPacks.size()) return 1;
    const double taglibApeLoad = haveTaglib ? timed(taglib + " apeload " + wavPackList) : 0;
    const double mutagenApeLoad =
        timed("/usr/bin/python3 -c \"import sys\nfrom mutagen.apev2 import APEv2\n"
              "n = 0\nfor p in open(sys.argv[1]).read().split():\n"
              "    n += 'Cover Art (Front)' in APEv2(p)\nassert n == 1000\" " +
              wavPackList);

    // Saving a changed title into the 500 MB file, three times each.
    double oursSave = 1e30, taglibSave = 1e30, mutagenSave = 1e30;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        tags::TTags t;
        t.LoadFromFile(u16(big));
        t.SetTag(u"TITLE", u16("Saved " + std::to_string(run)));
        if (t.SaveToFile(u16(big), tags::ttID3v2) != 0) return 1;
        oursSave = std::min(oursSave, seconds(start));
        if (haveTaglib)
            taglibSave =
                std::min(taglibSave, timed(taglib + " save " + big + " T" + std::to_string(run)));
        mutagenSave = std::min(
            mutagenSave, timed("/usr/bin/python3 -c \"import sys\nfrom mutagen.id3 import ID3, "
                               "TIT2\nt = ID3(sys.argv[1])\nt.add(TIT2(encoding=1, text='M" +
                               std::to_string(run) + "'))\nt.save()\" " + big));
    }
    // And into an APE tag at its end.
    double oursApeSave = 1e30, taglibApeSave = 1e30, mutagenApeSave = 1e30;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        tags::TTags t;
        t.LoadFromFile(u16(big));
        t.SetTag(u"TITLE", u16("Saved " + std::to_string(run)));
        if (t.SaveToFile(u16(big), tags::ttAPEv2) != 0) return 1;
        oursApeSave = std::min(oursApeSave, seconds(start));
        if (haveTaglib)
            taglibApeSave = std::min(
                taglibApeSave, timed(taglib + " apesave " + big + " T" + std::to_string(run)));
        mutagenApeSave = std::min(
            mutagenApeSave, timed("/usr/bin/python3 -c \"import sys\nfrom mutagen.apev2 import "
                                  "APEv2\nt = APEv2(sys.argv[1])\nt['Title'] = 'M" +
                                  std::to_string(run) + "'\nt.save()\" " + big));
    }
    // A 500 MB M4A with moov in front: AAC packets copied over and over.
    const std::string bigM4a = (work / "big.m4a").string();
    if (!fs::exists(bigM4a) || fs::file_size(bigM4a) < 500'000'000) {
        const std::string small = (work / "small.m4a").string();
        if (std::system(("ffmpeg -v error -y -f lavfi -i sine=440:d=60 -ac 2 -c:a aac -b:a 256k " +
                         small + " && ffmpeg -v error -y -stream_loop 310 -i " + small +
                         " -c copy -movflags +faststart " + bigM4a)
                            .c_str()) != 0)
            return 1;
    }
    readAll(bigM4a); // into the cache, for the copy and the rewrites alike
    auto saveM4a = [&](const std::u16string& title, bool keepPadding) {
        tags::TTags t;
        t.MP4KeepPadding = keepPadding;
        t.LoadFromFile(u16(bigM4a));
        t.SetTag(u"TITLE", title);
        return t.SaveToFile(u16(bigM4a), tags::ttMP4) == 0;
    };
    // The first save leaves room; the next ones go in place.
    if (!saveM4a(u"Room", true)) return 1;
    double oursM4aSave = 1e30, mutagenM4aSave = 1e30;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        if (!saveM4a(u16("Saved " + std::to_string(run)), true)) return 1;
        oursM4aSave = std::min(oursM4aSave, seconds(start));
        mutagenM4aSave = std::min(
            mutagenM4aSave, timed("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\n"
                                  "f = MP4(sys.argv[1])\nf['\\xa9nam'] = ['M" +
                                  std::to_string(run) + "']\nf.save()\" " + bigM4a));
    }
    // Without keeping the room every save rewrites the whole file.
    double copy = 1e30, oursM4aRewrite = 1e30;
    for (int run = 0; run < 3; ++run) {
        copy = std::min(copy, copyInPlace(bigM4a));
        start = Clock::now();
        if (!saveM4a(u16("Rewritten " + std::to_string(run)), false)) return 1;
        oursM4aRewrite = std::min(oursM4aRewrite, seconds(start));
    }

    // A 500 MB WAV: every save writes the INFO chunk in front of the samples.
    const std::string bigWav = (work / "big.wav").string();
    if (!fs::exists(bigWav) || fs::file_size(bigWav) < 500'000'000) {
        if (std::system(
                ("sox -R -n -r 44100 -c 2 -b 16 " + bigWav + " synth 2840 sine 440").c_str()) != 0)
            return 1;
    }
    readAll(bigWav);
    double wavCopy = 1e30, oursWavSave = 1e30;
    for (int run = 0; run < 3; ++run) {
        wavCopy = std::min(wavCopy, copyInPlace(bigWav));
        oursWavSave = std::min(oursWavSave,
                               saveTitle(bigWav, tags::ttWAV, u16("Saved " + std::to_string(run))));
    }

    // A 100 MB WMA: the first save leaves padding, the next ones fit in it;
    // without padding, a title longer each time than the padding the last
    // save left makes the header grow.
    const std::string bigWma = (work / "big.wma").string();
    if (!fs::exists(bigWma) || fs::file_size(bigWma) < 100'000'000) {
        const std::string small = (work / "small.wma").string();
        if (std::system(
                ("ffmpeg -v error -y -f lavfi -i sine=440:d=60 -ac 2 -c:a wmav2 -b:a 192k " +
                 small + " && ffmpeg -v error -y -stream_loop 70 -i " + small + " -c copy " +
                 bigWma)
                    .c_str()) != 0)
            return 1;
    }
    readAll(bigWma);
    saveTitle(bigWma, tags::ttWMA, u"Room");
    double oursWmaSave = 1e30, mutagenWmaSave = 1e30, wmaCopy = 1e30, oursWmaRewrite = 1e30;
    for (int run = 0; run < 3; ++run) {
        oursWmaSave = std::min(oursWmaSave,
                               saveTitle(bigWma, tags::ttWMA, u16("Saved " + std::to_string(run))));
        mutagenWmaSave = std::min(mutagenWmaSave,
                                  timed("/usr/bin/python3 -c \"import sys\nfrom mutagen.asf import "
                                        "ASF\nf = ASF(sys.argv[1])\nf['Title'] = 'M" +
                                        std::to_string(run) + "'\nf.save()\" " + bigWma));
    }
    for (int run = 0; run < 3; ++run) {
        wmaCopy = std::min(wmaCopy, copyInPlace(bigWma));
        oursWmaRewrite =
            std::min(oursWmaRewrite,
                     saveTitle(bigWma, tags::ttWMA, std::u16string(4000 * (run + 1), u'x'), 0));
    }

    std::printf("%-44s %9s %9s %9s\n", "", "ours s", "TagLib s", "mutagen s");
    std::printf("%-44s %9.3f %9.3f %9.3f\n", "load 1,000 MP3 tags with 100 KiB pictures", oursLoad,
                taglibLoad, mutagenLoadTime);
    std::printf("%-44s %9.3f %9.3f %9.3f\n", "save a title into a 500 MB MP3 (in place)", oursSave,
                taglibSave, mutagenSave);
    std::printf("%-44s %9.3f %9.3f %9.3f\n", "load 1,000 WavPack APE tags with pictures",
                oursApeLoad, taglibApeLoad, mutagenApeLoad);
    std::printf("%-44s %9.3f %9.3f %9.3f\n", "save an APE title into a 500 MB MP3", oursApeSave,
                taglibApeSave, mutagenApeSave);
    std::printf("%-44s %9.3f %9s %9.3f\n", "save a title into a 500 MB M4A (in place)", oursM4aSave,
                "", mutagenM4aSave);
    std::printf("%-44s %9.3f %9s %9s  (copy to disk in its place: %.3f s, %.2fx)\n",
                "rewrite a 500 MB M4A (no room kept)", oursM4aRewrite, "", "", copy,
                oursM4aRewrite / copy);
    std::printf("%-44s %9.3f %9s %9s  (copy to disk in its place: %.3f s, %.2fx)\n",
                "save an INFO title into a 500 MB WAV", oursWavSave, "", "", wavCopy,
                oursWavSave / wavCopy);
    std::printf("%-44s %9.3f %9s %9.3f\n", "save a title into a 100 MB WMA (in place)", oursWmaSave,
                "", mutagenWmaSave);
    std::printf("%-44s %9.3f %9s %9s  (copy to disk in its place: %.3f s, %.2fx)\n",
                "rewrite a 100 MB WMA (header outgrows it)", oursWmaRewrite, "", "", wmaCopy,
                oursWmaRewrite / wmaCopy);
    if (!haveTaglib) std::printf("(TagLib column empty: built without libtag)\n");
    return 0;
}
