// The TagLib side of tag_bench:
//   taglib_tags load LIST      loads the ID3v2 tag of every file named in LIST
//   taglib_tags save FILE T    sets the title of FILE to T and saves
//   taglib_tags apeload LIST   loads the APE tag of every WavPack file in LIST
//   taglib_tags apesave FILE T sets the APE title of the MP3 FILE to T and saves
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavpackfile.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "load") {
        std::ifstream list(argv[2]);
        size_t pictures = 0;
        for (std::string path; std::getline(list, path);) {
            TagLib::MPEG::File f(path.c_str());
            if (TagLib::ID3v2::Tag* tag = f.ID3v2Tag())
                pictures += tag->frameListMap()["APIC"].size();
        }
        return pictures > 0 ? 0 : 1;
    }
    if (mode == "save" && argc > 3) {
        TagLib::MPEG::File f(argv[2]);
        f.ID3v2Tag(true)->setTitle(argv[3]);
        return f.save(TagLib::MPEG::File::ID3v2) ? 0 : 1;
    }
    if (mode == "apeload") {
        std::ifstream list(argv[2]);
        size_t pictures = 0;
        for (std::string path; std::getline(list, path);) {
            TagLib::WavPack::File f(path.c_str());
            if (TagLib::APE::Tag* tag = f.APETag())
                pictures += tag->itemListMap().contains("COVER ART (FRONT)") ? 1 : 0;
        }
        return pictures > 0 ? 0 : 1;
    }
    if (mode == "apesave" && argc > 3) {
        TagLib::MPEG::File f(argv[2]);
        f.APETag(true)->setTitle(argv[3]);
        return f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone) ? 0 : 1;
    }
    return 2;
}
