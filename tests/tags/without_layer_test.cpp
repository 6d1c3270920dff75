// A program that never loads the audio layer: the container says so.
#include "container/tags.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TagsFromChannel, WithoutTheAudioLayerTheAnswerIs11AndTheListsStayEmpty) {
    tags::TTags t;
    t.SetTag(u"TITLE", u"before");
    EXPECT_EQ(t.LoadFromBASS(1), 11);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.Loaded);
}

} // namespace
