// What the container's FLAC and Ogg operations share: both formats carry
// Vorbis comments and the same picture block.
#pragma once

#include "container/tag.hpp"
#include "vorbis/picture_block.hpp"

#include <string>
#include <vector>

namespace tags {

class TTags;

// "TIPL" and "TMCL" hold "role=name" lines and travel as lists.
bool IsCommentListField(const std::u16string& name);

// The comments a field becomes. A field an ID3v2 text frame filled holds
// that frame's several values as lines; each is a comment of its own, as
// Vorbis comments carry several values. Other fields (comments, lyrics)
// keep their line breaks.
std::vector<std::u16string> CommentValues(const TTag& field);

// One text comment into the fields: "3/12" track numbers split, list fields
// kept as their lines (`list` given).
void AddCommentField(TTags& tags, const std::u16string& name, const std::u16string& text,
                     const std::vector<std::u16string>* list);

TPictureBlockInfo PictureBlockInfoOf(const TCoverArt& picture);
void FillPictureFromBlock(TCoverArt& picture, const TPictureBlockInfo& info);

} // namespace tags
