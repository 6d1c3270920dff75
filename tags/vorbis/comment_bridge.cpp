/*
 * Translates between the container's fields and covers and what Vorbis comments and picture blocks
 * hold. One field can become several comments, and one comment can become two fields. Picture
 * bytes aren't copied here: a cover's stream must already hold them before it is filled from a
 * block's description.
 */
#include "vorbis/comment_bridge.hpp"

#include "container/tags.hpp"
#include "id3v2/id3v2_mapping.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>

namespace tags {

bool IsCommentListField(const std::u16string& name) {
    return sameText(name, u"TIPL") || sameText(name, u"TMCL");
}

std::vector<std::u16string> CommentValues(const TTag& field) {
    const char* id = ID3v2FrameIDForName(upperAscii(field.Name));
    // A name without an ID3v2 frame, or with one that isn't a text frame, keeps its value whole.
    if (!id || FrameContentOf(MakeFrameID(id)) != FrameContent::Text ||
        field.Value.find(u"\r\n") == std::u16string::npos)
        return {field.Value};
    std::vector<std::u16string> values;
    for (size_t start = 0; start <= field.Value.size();) {
        const size_t end = std::min(field.Value.find(u"\r\n", start), field.Value.size());
        // Empty lines make no comment: "Rock", an empty line and "Pop" give two values, and a
        // value of line breaks alone gives none.
        if (end > start) values.push_back(field.Value.substr(start, end - start));
        start = end + 2;
    }
    return values;
}

void AddCommentField(TTags& tags, const std::u16string& name, const std::u16string& text,
                     const std::vector<std::u16string>* list) {
    const size_t slash = text.find(u'/');
    const bool track = sameText(name, u"TRACKNUMBER") || sameText(name, u"TRACK");
    if (track && slash != std::u16string::npos) {
        tags.Add(u"TRACKNUMBER")->Value = text.substr(0, slash);
        // An earlier total is removed first, so "3/12" leaves a single TOTALTRACKS of 12.
        tags.RemoveAllNamed(u"TOTALTRACKS");
        tags.Add(u"TOTALTRACKS")->Value = text.substr(slash + 1);
    } else if (list) {
        tags.Add(name)->SetAsList(*list);
    } else {
        tags.Add(name)->Value = text;
    }
}

TPictureBlockInfo PictureBlockInfoOf(const TCoverArt& picture) {
    TPictureBlockInfo info;
    info.PictureType = picture.CoverType;
    info.MIMEType = picture.MIMEType;
    info.Description = picture.Description;
    info.Width = picture.Width;
    info.Height = picture.Height;
    info.ColorDepth = picture.ColorDepth;
    info.NoOfColors = picture.NoOfColors;
    info.SizeOfPictureData = static_cast<uint32_t>(picture.Stream.Bytes().size());
    return info;
}

void FillPictureFromBlock(TCoverArt& picture, const TPictureBlockInfo& info) {
    picture.CoverType = info.PictureType;
    picture.MIMEType = info.MIMEType;
    picture.Description = info.Description;
    picture.Width = info.Width;
    picture.Height = info.Height;
    picture.ColorDepth = info.ColorDepth;
    picture.NoOfColors = info.NoOfColors;
    // Detection has to see the picture from its first byte, and later readers expect the stream
    // rewound again.
    picture.Stream.SeekTo(0);
    picture.PictureFormat = PictureStreamType(&picture.Stream);
    picture.Stream.SeekTo(0);
}

} // namespace tags
